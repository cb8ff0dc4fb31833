#include "upload/file_uploader.h"

namespace quillmar::upload {

void set_uploader_token(const support::Shared<FileUploader>& uploader,
                        std::optional<std::string> token) {
  auto locked = uploader->lock();
  *locked->token->lock() = std::move(token);
}

}  // namespace quillmar::upload

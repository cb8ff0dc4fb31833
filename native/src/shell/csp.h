#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::shell {

// Replaces every style-nonce placeholder in the markup with a fresh random 64-bit
// number from the system's random source, one per occurrence; returns the numbers in
// order.
std::vector<std::uint64_t> replace_nonce_placeholders(std::string& markup);

// The policy a markup page is sent with: the configured policy whose script rule gets
// 'self' when it lacks it, the global hashes and the page's hashes; for each nonce the
// style rule gets 'self' when it lacks it and the nonce, and then style attributes stay
// admitted through `style-src-attr 'unsafe-inline'` (a nonce switches 'unsafe-inline'
// off for the whole style rule).
std::string page_policy(std::string_view configured,
                        const std::vector<std::string_view>& global_hashes,
                        const std::vector<std::string_view>& page_hashes,
                        const std::vector<std::uint64_t>& nonces);

}  // namespace quillmar::shell

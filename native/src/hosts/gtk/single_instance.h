#pragma once

#include <functional>
#include <string>

#include <gio/gio.h>

namespace quillmar::hosts::gtk {

// One program per user: the application id owned on the session bus (GApplication's
// uniqueness). The first start owns it; a later start finds it owned, asks the owner to
// show itself and ends. Main thread; the owner hears of later starts in the main loop.
class SingleInstance {
 public:
  // Registers `app_id` on the session bus. Where no session bus answers (or the
  // registration fails) the program runs as if it were the only one.
  explicit SingleInstance(const std::string& app_id);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Another start owns the id.
  bool is_remote() const;
  // Without a session bus: a later start will not find this one.
  bool is_unique() const;

  // A later start asks the owner to show itself; returns once the request has left.
  void activate_owner();
  // Runs `handler` (main thread) whenever a later start asks this one to show itself.
  void on_activate(std::function<void()> handler);
  // Gives the id up at once, so that a new process image finds it free.
  void release();

 private:
  GApplication* app_ = nullptr;
  std::string app_id_;
  bool registered_ = false;
  std::function<void()> on_activate_;
};

}  // namespace quillmar::hosts::gtk

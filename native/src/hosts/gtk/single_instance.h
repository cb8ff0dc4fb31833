#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <gio/gio.h>

namespace quillmar::hosts::gtk {

// One program per user: the application id owned on the session bus (GApplication's
// uniqueness). The first start owns it; a later start finds it owned, asks the owner to
// show itself and ends. Main thread; the owner hears of later starts in the main loop.
class SingleInstance {
 public:
  enum class Outcome {
    // This start owns the id: later starts find it.
    kOwner,
    // A running program owns the id and answered: it is asked to show itself.
    kRemote,
    // A running program owns the id but did not answer in time (stopped or hung).
    kOwnerSilent,
    // No session bus, one that did not answer in time, or a registration that failed:
    // later starts cannot find this one.
    kUnregistered,
  };

  static constexpr std::chrono::milliseconds kTimeout{5'000};

  // Registers `app_id` on the session bus. Waits at most `timeout` for the bus and a
  // running owner together (the main loop does not run yet), and a moment more to
  // name a silent owner. `program_name` is what the messages call the program.
  SingleInstance(const std::string& app_id, const std::string& program_name,
                 std::chrono::milliseconds timeout = kTimeout);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Outcome outcome() const { return outcome_; }
  // What went wrong, for the log, when the outcome is kOwnerSilent or kUnregistered.
  const std::string& problem() const { return problem_; }

  // A later start asks the owner to show itself; returns once the request has left.
  void activate_owner();
  // Runs `handler` (main thread) whenever a later start asks this one to show itself.
  void on_activate(std::function<void()> handler);
  // Gives the id up at once, so that a new process image finds it free.
  void release();

 private:
  void register_on(GDBusConnection* bus, GCancellable* cancellable);

  GApplication* app_ = nullptr;
  std::string app_id_;
  std::string program_name_;
  std::chrono::milliseconds timeout_;
  Outcome outcome_ = Outcome::kUnregistered;
  std::string problem_;
  std::function<void()> on_activate_;
};

}  // namespace quillmar::hosts::gtk

#pragma once

#include <filesystem>

#include "support/error.h"
#include "watcher/intake_context.h"

// The line intake: what the line worker runs each time the game wrote to the current
// log file.
namespace quillmar::watcher {

// Reads every complete line written since the stored position and hands each event
// line, under the session-state lock, to the handler of the current state. `path` is
// the current file as the line worker read it. Runs on the line worker's thread, one
// call at a time, and never waits for the network (backend work is spawned).
//
// The position counts exactly the bytes consumed: a last line without its line feed
// waits for the next call; a line that is not valid UTF-8 is skipped with its bytes
// counted, and so is a line longer than support::kMaxLineBytes, whose bytes are counted
// as they are read (OverlongLine); a file shorter than the position is read again from
// its start. The position is stored once, at the end (also when reading fails or a
// handler throws midway, so that nothing is handled twice), and only while `path` is
// still the current file. Nothing is read when another file has become current
// meanwhile: the position is that file's. While the buffers await this file's header
// (AwaitedHeader), its first "COMBAT_LOG_VERSION" line becomes their header.
//
// Errors carry the system's message: the file cannot be opened or is not a regular
// file, its size cannot be read, or reading it fails.
support::Result<void> process_new_lines(const std::filesystem::path& path,
                                        const IntakeHandles& handles);

}  // namespace quillmar::watcher

// The tool's "script" command: scripts (the XML of a backup, restore,
// check or install_drivers task) read into their operations and run as one
// batch in the order given, as the tasks of the remote agent's commit run:
// an install_drivers script with previously_restored="true" after a restore
// treats the partitions that restore wrote.
//
// The program installs what the operations call at start: the file-level
// archive (its builder, reader, verifier and cloner), the file backup and
// file restore processes, the image engine's processors, and the mount
// root (the machine's "/"). Disks are the image files named with --disk
// (an emulated computer); without any, only file-level scripts have
// something to work on.
//
// Rules:
// - Every script file is read bounded (kMaxScriptBytes) and parsed before
//   anything is opened; when one does not read, nothing runs. The batch
//   stops at the first operation that fails.
// - The run is quiet: a program without a screen cannot answer a media
//   question, so every question is answered with the quiet-mode error.
// - Ctrl-C cancels the running operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace ImageTool {

constexpr uint64_t kMaxScriptBytes = 16u << 20;

struct ScriptRun {
    std::vector<std::string> scripts;  // the XML files, in batch order
    std::vector<std::string> disks;    // image files the layer opens as disks 1, 2, ...
};

// 0 when every operation succeeded, 1 when one failed, was cancelled or a
// script did not read, 2 when a root element names no operation of the
// tool.
int RunArchiveScript(const ScriptRun& run);

// The flag a Ctrl-C raises; a run cancels its operation when it is set.
void SetInterrupt(std::atomic<uint8_t>* flag);

// A mark-up text of the operations as plain lines (tags dropped, <endl/>
// a line break).
std::string PlainText(const std::string& markup);

}  // namespace ImageTool

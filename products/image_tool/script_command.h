// The tool's "script" command: an archive script (the XML of a backup,
// restore or check task) read into its operation and run through the
// disk-administration batch, as a task of the remote agent runs it.
//
// The program installs what the operations call at start: the file-level
// archive (its builder, reader, verifier and cloner), the file backup and
// file restore processes, the image engine's processors, and the mount
// root (the machine's "/"). Disks are the image files named with --disk
// (an emulated computer); without any, only file-level scripts have
// something to work on.
//
// Rules:
// - The script file is read bounded (kMaxScriptBytes) and parsed before
//   anything is opened; a script that does not read runs nothing.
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
    std::string script;              // the XML file
    std::vector<std::string> disks;  // image files the layer opens as disks 1, 2, ...
};

// 0 when the operation succeeded, 1 when it failed, was cancelled or the
// script did not read, 2 when the root element names no archive operation.
int RunArchiveScript(const ScriptRun& run);

// The flag a Ctrl-C raises; a run cancels its operation when it is set.
void SetInterrupt(std::atomic<uint8_t>* flag);

// A mark-up text of the operations as plain lines (tags dropped, <endl/>
// a line break).
std::string PlainText(const std::string& markup);

}  // namespace ImageTool

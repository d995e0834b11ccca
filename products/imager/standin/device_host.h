// The script player's host over the stand-ins of a program's platform: key
// bytes go into the console stand-in's terminal pipe, mouse packets into
// the kernel mouse device, a FIFO made at "/dev/mice" under the platform
// root (open for reading and writing, so that it has a writer before the
// program's mouse opens it). Waits and pictures are the program's: it
// hands them in as functions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "products/imager/standin/script_player.h"

class GrConsoleStandin;

namespace ScriptKit {

class DeviceHost : public Host {
public:
    // The console may be null (no keys then); the FIFO is made under the
    // platform root as it is now.
    explicit DeviceHost(GrConsoleStandin* console);
    ~DeviceHost() override;
    DeviceHost(const DeviceHost&) = delete;
    DeviceHost& operator=(const DeviceHost&) = delete;

    // False when the mouse device could not be made.
    bool ok() const { return mouse_ >= 0; }
    const std::string& error() const { return error_; }

    bool keyBytes(const std::string& bytes) override;
    bool mouseBytes(const std::string& bytes) override;
    bool waitTitle(const std::string& title, uint32_t milliseconds) override;
    bool waitIdle() override;
    bool snap(const std::string& name) override;

    // Fills the three hooks for a program: a title is waited for by asking
    // `shown` every 10 ms until the time is up, and then the program must be
    // idle; a picture is taken by `save` once the program is idle, into
    // `folder` (none: no pictures), its path added to `shots`.
    void connect(std::function<bool(const std::string& title)> shown, std::function<bool()> idle,
                 std::function<bool(const std::string& path)> save, const std::string& folder,
                 std::vector<std::string>& shots);

    std::function<bool(const std::string&, uint32_t)> onWaitTitle;
    std::function<bool()> onWaitIdle;
    std::function<bool(const std::string&)> onSnap;

private:
    // Waits until the program has read every key byte and mouse packet the
    // script wrote; false when it never does.
    bool inputTaken() const;

    GrConsoleStandin* console_;
    int mouse_ = -1;
    std::string error_;
};

}  // namespace ScriptKit

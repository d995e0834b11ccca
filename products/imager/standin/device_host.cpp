#include "products/imager/standin/device_host.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "graphics/standin/console_standin.h"
#include "processor/platform.h"

namespace ScriptKit {

DeviceHost::DeviceHost(GrConsoleStandin* console) : console_(console) {
    const std::string dev = Platform::Path("/dev");
    mkdir(dev.c_str(), 0755);
    const std::string path = Platform::Path("/dev/mice");
    // A FIFO already there is used as it is: EEXIST goes on to the open.
    if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
        error_ = path + ": " + std::strerror(errno);
        return;
    }
    // On Linux a FIFO opened for reading and writing does not wait for another end, so this
    // returns with no program running yet.
    mouse_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (mouse_ < 0) error_ = path + ": " + std::strerror(errno);
}

DeviceHost::~DeviceHost() {
    if (mouse_ >= 0) close(mouse_);
}

bool DeviceHost::keyBytes(const std::string& bytes) {
    return console_ && console_->type(bytes);
}

bool DeviceHost::mouseBytes(const std::string& bytes) {
    if (mouse_ < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(mouse_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A write may take only part of the bytes; the next round goes on from here.
        done += size_t(n);
    }
    return true;
}

bool DeviceHost::inputTaken() const {
    // Up to five minutes, as long as the program's own idle wait.
    for (int32_t round = 0; round < 30000; ++round) {
        int mouse = 0;
        // FIONREAD counts the bytes still unread in the FIFO; if it fails, the mouse counts as
        // read.
        if (mouse_ >= 0 && ioctl(mouse_, FIONREAD, &mouse) != 0) mouse = 0;
        const uint32_t keys = console_ ? console_->unread() : 0;
        if (mouse <= 0 && keys == 0) return true;
        ::usleep(10000);
    }
    return false;
}

bool DeviceHost::waitTitle(const std::string& title, uint32_t milliseconds) {
    return onWaitTitle && onWaitTitle(title, milliseconds);
}

bool DeviceHost::waitIdle() {
    return onWaitIdle && onWaitIdle();
}

bool DeviceHost::snap(const std::string& name) {
    return onSnap && onSnap(name);
}

void DeviceHost::connect(std::function<bool(const std::string&)> shown, std::function<bool()> idle,
                         std::function<bool(const std::string&)> save, const std::string& folder,
                         std::vector<std::string>& shots) {
    // The program's reader threads take the bytes from the devices into its
    // own queues; bytes still in a device are input the program has not
    // seen, so it is not idle yet, whatever its queues say.
    idle = [this, idle] { return inputTaken() && idle(); };
    // With ms at 25 the title is asked for at 0, 10 and 20, with 0 just once. The idle wait that
    // follows is not counted in ms.
    onWaitTitle = [shown, idle](const std::string& title, uint32_t ms) {
        for (uint32_t waited = 0; waited <= ms; waited += 10) {
            if (shown(title)) return idle();
            ::usleep(10000);
        }
        return false;
    };
    onWaitIdle = idle;
    // The list is held by reference, so it must outlive this hook.
    onSnap = [idle, save, folder, &shots](const std::string& name) {
        if (folder.empty()) return false;
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/" + name + ".png";
        if (!idle() || !save(path)) return false;
        shots.push_back(path);
        return true;
    };
}

}  // namespace ScriptKit

// qemu-script: plays a stand-in script into a program that runs in a QEMU
// guest on a real framebuffer, through the machine's QMP socket.
//
//   qemu-script --qmp SOCKET --script FILE --pictures DIR [--screen WxH]
//
// Key bytes of the console's medium-raw form become key events of the
// guest's PS/2 keyboard, mouse packets relative moves and buttons of its
// PS/2 mouse, "snap" a screendump written as PNG. The program inside cannot
// be asked about its windows, so both waits stand for "the screen stood
// still for a second" (at most the wait's time; "wait idle" 20 s).
// A command of its own: "disc ISO", which changes the disc
// in the guest's CD drive (the device "cd0" of scripts/program_qemu.sh).
// Exit status: 0 when the whole script played, 1 when a command failed,
// 2 on a usage or connection error.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "graphics/standin/fb_standin.h"
#include "products/imager/standin/qemu/mouse_events.h"
#include "products/imager/standin/script_player.h"

namespace {

using Clock = std::chrono::steady_clock;

// The QEMU key name of a console key number past the plain block (those
// below 89 are XT scan codes, which QEMU takes as numbers).
const char* ExtendedKey(uint8_t code) {
    switch (code) {
        case 96:
            return "kp_enter";
        case 97:
            return "ctrl_r";
        case 98:
            return "kp_divide";
        case 99:
            return "sysrq";
        case 100:
            return "alt_r";
        case 102:
            return "home";
        case 103:
            return "up";
        case 104:
            return "pgup";
        case 105:
            return "left";
        case 106:
            return "right";
        case 107:
            return "end";
        case 108:
            return "down";
        case 109:
            return "pgdn";
        case 110:
            return "insert";
        case 111:
            return "delete";
        case 119:
            return "pause";
        case 125:
            return "meta_l";
        case 126:
            return "meta_r";
        case 127:
            return "menu";
        default:
            return nullptr;
    }
}

class Qmp {
public:
    bool connect(const std::string& path, std::string& why) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        if (fd_ < 0 || path.size() >= sizeof a.sun_path) {
            why = "no socket for " + path;
            return false;
        }
        std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
        // QEMU makes the socket a moment after it starts.
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (Clock::now() > until) {
                why = "QEMU's QMP socket " + path + " did not answer";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::string line;
        if (!readLine(line) || line.find("\"QMP\"") == std::string::npos) {
            why = "no QMP greeting";
            return false;
        }
        return command("{\"execute\":\"qmp_capabilities\"}", why);
    }

    // Sends one command and waits for its answer; events in between are
    // passed over.
    bool command(const std::string& json, std::string& why) {
        const std::string out = json + "\n";
        if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != ssize_t(out.size())) {
            why = "QMP socket closed";
            return false;
        }
        for (;;) {
            std::string line;
            if (!readLine(line)) {
                why = "QMP socket closed";
                return false;
            }
            if (line.find("\"return\"") != std::string::npos) return true;
            if (line.find("\"error\"") != std::string::npos) {
                why = "QEMU refused " + json + ": " + line;
                return false;
            }
        }
    }

private:
    bool readLine(std::string& line) {
        for (;;) {
            const size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return true;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0) return false;
            char chunk[4096];
            const ssize_t got = ::read(fd_, chunk, sizeof chunk);
            if (got <= 0) return false;
            buffer_.append(chunk, size_t(got));
        }
    }

    int fd_ = -1;
    std::string buffer_;
};

// A P6 picture as the colours GrWritePng takes (red in the low byte).
bool ReadPpm(const std::string& path, uint32_t& w, uint32_t& h, std::vector<uint32_t>& out) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    uint32_t maxval = 0;
    if (!(in >> magic >> w >> h >> maxval) || magic != "P6" || maxval != 255) return false;
    in.get();
    std::vector<unsigned char> raw(size_t(w) * h * 3);
    if (!in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()))) return false;
    out.resize(size_t(w) * h);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] =
            uint32_t(raw[3 * i]) | uint32_t(raw[3 * i + 1]) << 8 | uint32_t(raw[3 * i + 2]) << 16;
    return true;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class QmpHost : public ScriptKit::Host {
public:
    QmpHost(Qmp& qmp, std::string pictures) : qmp_(qmp), pictures_(std::move(pictures)) {}
    std::string why;

    bool keyBytes(const std::string& bytes) override {
        for (char ch : bytes) {
            const uint8_t b = uint8_t(ch);
            const uint8_t code = b & 0x7f;
            std::string key;
            if (code > 0 && code < 89) {
                key = "{\"type\":\"number\",\"data\":" + std::to_string(code) + "}";
            } else if (const char* name = ExtendedKey(code)) {
                key = std::string("{\"type\":\"qcode\",\"data\":\"") + name + "\"}";
            } else {
                why = "no guest key for console key " + std::to_string(code);
                return false;
            }
            const std::string down = (b & 0x80) ? "false" : "true";
            if (!send("[{\"type\":\"key\",\"data\":{\"down\":" + down + ",\"key\":" + key + "}}]"))
                return false;
            // The guest's keyboard controller takes one key at a time.
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        return true;
    }

    bool mouseBytes(const std::string& bytes) override {
        for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
            bool changed = false;
            const std::string events =
                mouse_.packet(reinterpret_cast<const uint8_t*>(bytes.data()) + i, changed);
            if (!events.empty() && !send(events)) return false;
            // A button is held as long as a person holds it.
            std::this_thread::sleep_for(std::chrono::milliseconds(changed ? 100 : 5));
        }
        return true;
    }

    bool waitTitle(const std::string&, uint32_t milliseconds) override {
        return still(milliseconds);
    }
    bool waitIdle() override { return still(20000); }

    bool snap(const std::string& name) override {
        // A picture of a screen still drawing would differ run to run.
        still(5000);
        const std::string ppm = pictures_ + "/" + name + ".ppm";
        if (!dump(ppm)) return false;
        uint32_t w = 0, h = 0;
        std::vector<uint32_t> colours;
        const bool ok = ReadPpm(ppm, w, h, colours) &&
                        GrWritePng(pictures_ + "/" + name + ".png", w, h, colours);
        ::unlink(ppm.c_str());
        if (ok) std::printf("picture: %s/%s.png\n", pictures_.c_str(), name.c_str());
        return ok;
    }

private:
    bool send(const std::string& events) {
        return qmp_.command(
            "{\"execute\":\"input-send-event\",\"arguments\":{\"events\":" + events + "}}", why);
    }
    bool dump(const std::string& path) {
        return qmp_.command(
            "{\"execute\":\"screendump\",\"arguments\":{\"filename\":\"" + path + "\"}}", why);
    }
    // True once two screendumps a second apart are the same.
    bool still(uint32_t milliseconds) {
        const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
        const std::string path = pictures_ + "/.still.ppm";
        std::string last;
        for (;;) {
            if (!dump(path)) return false;
            std::string now = ReadFile(path);
            if (!now.empty() && now == last) break;
            last = std::move(now);
            if (Clock::now() > until) break;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        ::unlink(path.c_str());
        return true;
    }

    Qmp& qmp_;
    std::string pictures_;
    QemuInput::MouseEvents mouse_;
};

// The text as a JSON string: the file name comes from the script.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (uint8_t(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(uint8_t(c)));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    std::string socket, script, pictures = ".";
    int32_t width = 800, height = 600;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--qmp") {
            socket = argv[i + 1];
        } else if (a == "--script") {
            script = argv[i + 1];
        } else if (a == "--pictures") {
            pictures = argv[i + 1];
        } else if (a == "--screen") {
            if (std::sscanf(argv[i + 1], "%dx%d", &width, &height) != 2) width = 0;
        } else {
            width = 0;
        }
    }
    if (socket.empty() || script.empty() || width <= 0 || height <= 0) {
        std::fprintf(stderr,
                     "usage: qemu-script --qmp SOCKET --script FILE --pictures DIR "
                     "[--screen WxH]\n");
        return 2;
    }
    const std::string text = ReadFile(script);
    Qmp qmp;
    std::string why;
    if (!qmp.connect(socket, why)) {
        std::fprintf(stderr, "qemu-script: %s\n", why.c_str());
        return 2;
    }
    QmpHost host(qmp, pictures);
    ScriptKit::Player player(host, width, height);
    player.setExtension([&qmp](const std::string& command, const std::vector<std::string>& words,
                               std::string& why, bool& known) {
        known = command == "disc";
        if (!known) return false;
        if (words.size() != 1) {
            why = "disc needs the ISO file";
            return false;
        }
        return qmp.command(
            "{\"execute\":\"blockdev-change-medium\",\"arguments\":{\"id\":\"cd0\","
            "\"filename\":" +
                JsonString(words[0]) + ",\"format\":\"raw\",\"read-only-mode\":\"read-only\"}}",
            why);
    });
    const ScriptKit::Result r = player.play(text);
    if (!r.ok) {
        std::fprintf(stderr, "qemu-script: %s%s%s\n", r.error.c_str(), host.why.empty() ? "" : ": ",
                     host.why.c_str());
        return 1;
    }
    return 0;
}

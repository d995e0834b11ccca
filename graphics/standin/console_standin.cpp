/*
 * Imitates a console terminal in memory. The get and set calls work on a State in a shared
 * mapping, while key bytes run through a pipe from type to the descriptor that open returned.
 * Calls on a descriptor succeed only for the one currently open. The askRelease and askAcquire
 * calls raise the signals stored in the VT mode, so that mode has to be set first.
 */
#include "graphics/standin/console_standin.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

// The activations and releases arrays are not cleared; only entries below their counts mean
// anything.
void GrConsoleStandin::initial(State& s) {
    s.keyboardMode = GrConsoleValue::KeyboardXlate;
    // Zeroing gives the control characters not set below a fixed value, which matters because
    // sameAttributes compares the whole c_cc array.
    std::memset(&s.attributes, 0, sizeof s.attributes);
    s.attributes.c_iflag = ICRNL | IXON;
    s.attributes.c_oflag = OPOST | ONLCR;
    s.attributes.c_cflag = CS8 | CREAD | HUPCL;
    s.attributes.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    s.attributes.c_cc[VINTR] = 3;
    s.attributes.c_cc[VMIN] = 1;
    s.attributes.c_cc[VTIME] = 0;
    cfsetispeed(&s.attributes, B38400);
    cfsetospeed(&s.attributes, B38400);
    s.consoleMode = GrConsoleValue::ConsoleText;
    s.vtMode = GrVtMode{};
    s.leds = 0;
    s.activationCount.store(0);
    s.releaseCount.store(0);
    s.changes.store(0);
}

// Comparing the whole structs with memcmp could report differing padding bytes as a change.
bool GrConsoleStandin::sameAttributes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

GrConsoleStandin::GrConsoleStandin() {
    // With MAP_PRIVATE instead, what a forked child writes would stay in its own copy of the
    // pages.
    void* p =
        mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    // The State is built inside the mapping, so the destructor ends it with an explicit ~State and
    // munmap instead of delete.
    state_ = new (p) State;
    initial(*state_);
}

GrConsoleStandin::~GrConsoleStandin() {
    if (feedFd_ >= 0) ::close(feedFd_);
    if (openFd_ >= 0) ::close(openFd_);
    state_->~State();
    munmap(state_, sizeof(State));
}

bool GrConsoleStandin::ours(int32_t fd) const {
    // The test for fd >= 0 keeps -1 from matching openFd_ while no terminal is open.
    if (fd >= 0 && fd == openFd_) return true;
    errno = ENOTTY;
    return false;
}

int32_t GrConsoleStandin::open(const std::string& path) {
    // Only the existence of the file counts; it is not opened or read.
    if (access(path.c_str(), F_OK) != 0) return -1;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    if (feedFd_ >= 0) ::close(feedFd_);
    feedFd_ = p[1];
    openFd_ = p[0];
    return p[0];
}

void GrConsoleStandin::close(int32_t fd) {
    if (fd < 0 || fd != openFd_) return;
    ::close(openFd_);
    openFd_ = -1;
}

bool GrConsoleStandin::getKeyboardMode(int32_t fd, int32_t& mode) {
    if (!ours(fd)) return false;
    mode = state_->keyboardMode;
    return true;
}

bool GrConsoleStandin::setKeyboardMode(int32_t fd, int32_t mode) {
    if (!ours(fd)) return false;
    state_->keyboardMode = mode;
    // Counted after the store, so a process that sees the new count also sees the new value.
    state_->changes.fetch_add(1);
    return true;
}

bool GrConsoleStandin::getAttributes(int32_t fd, termios& t) {
    if (!ours(fd)) return false;
    t = state_->attributes;
    return true;
}

bool GrConsoleStandin::setAttributes(int32_t fd, const termios& t) {
    if (!ours(fd)) return false;
    state_->attributes = t;
    state_->changes.fetch_add(1);
    return true;
}

bool GrConsoleStandin::getConsoleMode(int32_t fd, int32_t& mode) {
    if (!ours(fd)) return false;
    // Checked after the descriptor, so a wrong descriptor still reports ENOTTY rather than EINVAL.
    if (failGetConsoleMode) {
        errno = EINVAL;
        return false;
    }
    mode = state_->consoleMode;
    return true;
}

bool GrConsoleStandin::setConsoleMode(int32_t fd, int32_t mode) {
    if (!ours(fd)) return false;
    state_->consoleMode = mode;
    state_->changes.fetch_add(1);
    return true;
}

bool GrConsoleStandin::getVtMode(int32_t fd, GrVtMode& m) {
    if (!ours(fd)) return false;
    m = state_->vtMode;
    return true;
}

bool GrConsoleStandin::setVtMode(int32_t fd, const GrVtMode& m) {
    if (!ours(fd)) return false;
    state_->vtMode = m;
    state_->changes.fetch_add(1);
    return true;
}

bool GrConsoleStandin::activate(int32_t fd, int32_t terminal) {
    if (!ours(fd)) return false;
    // fetch_add returns the old count, which is the slot to fill: the first request goes to slot
    // 0, while the 33rd gets 32 and is only counted. The count can therefore exceed the entries
    // kept, and readers must cap it at 32.
    const int32_t i = state_->activationCount.fetch_add(1);
    if (i < 32) state_->activations[i] = terminal;
    return true;
}

bool GrConsoleStandin::releaseDisplay(int32_t fd, int32_t how) {
    if (!ours(fd)) return false;
    const int32_t i = state_->releaseCount.fetch_add(1);
    if (i < 32) state_->releases[i] = how;
    // The request is already logged at this point, so a refused release still shows in releases.
    if (failRelease) {
        errno = EINVAL;
        return false;
    }
    return true;
}

bool GrConsoleStandin::getLeds(int32_t fd, uint8_t& leds) {
    if (!ours(fd)) return false;
    leds = state_->leds;
    return true;
}

bool GrConsoleStandin::setLeds(int32_t fd, uint8_t leds) {
    if (!ours(fd)) return false;
    state_->leds = leds;
    state_->changes.fetch_add(1);
    return true;
}

bool GrConsoleStandin::type(const std::string& bytes) {
    if (feedFd_ < 0) return false;
    // A short write returns false even though part of the bytes is already in the pipe.
    return write(feedFd_, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

uint32_t GrConsoleStandin::unread() const {
    int waiting = 0;
    if (openFd_ < 0 || ioctl(openFd_, FIONREAD, &waiting) != 0 || waiting < 0) return 0;
    return uint32_t(waiting);
}

void GrConsoleStandin::hangUp() {
    // Once the write end is closed, the reader gets end of file after the bytes still waiting, and
    // type fails until the next open.
    if (feedFd_ >= 0) ::close(feedFd_);
    feedFd_ = -1;
}

bool GrConsoleStandin::askRelease() {
    // Signal 0 has to be refused here: kill would only check that the process exists and report
    // success without raising anything.
    if (state_->vtMode.mode != GrConsoleValue::VtProcess || state_->vtMode.relsig == 0)
        return false;
    return kill(getpid(), state_->vtMode.relsig) == 0;
}

bool GrConsoleStandin::askAcquire() {
    if (state_->vtMode.mode != GrConsoleValue::VtProcess || state_->vtMode.acqsig == 0)
        return false;
    return kill(getpid(), state_->vtMode.acqsig) == 0;
}

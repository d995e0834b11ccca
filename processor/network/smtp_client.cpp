#include "processor/network/smtp_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "processor/network/login.h"
#include "processor/network/smtp_reply.h"

namespace Network {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kEncodingNames[] = {"7bit", "8bit", "binary", "base64", "quoted-printable"};
constexpr const char* kBoundary = "----_=_Nextpart__000_000007DA.3B95D19_";

// No byte below 0x20 (tab included) and no DEL.
bool FitForTheWire(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

// Line breaks only as folding: CR LF followed by a blank or a tab.
bool FitSubject(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\t') continue;
        if (c == '\r') {
            if (i + 2 >= text.size() || text[i + 1] != '\n' ||
                (text[i + 2] != ' ' && text[i + 2] != '\t'))
                return false;
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

std::string Bracketed(const std::string& address) {
    if (address.size() >= 2 && address.front() == '<' && address.back() == '>') return address;
    return "<" + address + ">";
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void Base64(const uint8_t* in, size_t n, std::string& out) {
    for (size_t i = 0; i < n; i += 3) {
        const uint32_t b0 = in[i];
        const uint32_t b1 = i + 1 < n ? in[i + 1] : 0;
        const uint32_t b2 = i + 2 < n ? in[i + 2] : 0;
        const uint32_t w = b0 << 16 | b1 << 8 | b2;
        out.push_back(kAlphabet[(w >> 18) & 63]);
        out.push_back(kAlphabet[(w >> 12) & 63]);
        out.push_back(i + 1 < n ? kAlphabet[(w >> 6) & 63] : '=');
        out.push_back(i + 2 < n ? kAlphabet[w & 63] : '=');
    }
}

// A text that wipes itself, for what carries the password.
struct Wiped {
    std::string text;
    ~Wiped() { WipeBytes(text.data(), text.capacity()); }
};

std::string DateLine() {
    const time_t now = ::time(nullptr);
    tm local{};
    ::localtime_r(&now, &local);
    // The names of days and months are English whatever the locale.
    static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const long offset = local.tm_gmtoff;
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char line[96];
    std::snprintf(line, sizeof line, "Date: %s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld\r\n",
                  kDays[local.tm_wday % 7], local.tm_mday, kMonths[local.tm_mon % 12],
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  offset > 0 ? '+' : '-', minutes / 60, minutes % 60);
    return line;
}

// A blank or tab at the end of a line may be stripped on the way (RFC 2045
// rule 3): such a one is escaped. Every call's data ends a line.
bool BeforeLineEnd(const uint8_t* bytes, size_t length, size_t i) {
    return i + 1 == length || (i + 2 < length && bytes[i + 1] == '\r' && bytes[i + 2] == '\n');
}

}  // namespace

SmtpClient::SmtpClient(const SmtpSettings& settings) : settings_(settings) {}

SmtpClient::~SmtpClient() {
    CloseSocket();
}

int SmtpClient::Fail(int result) {
    last_error_ = result;
    return result;
}

int SmtpClient::Close(int result) {
    CloseSocket();
    return Fail(result);
}

void SmtpClient::CloseSocket() {
    socket_.Close();
}

int SmtpClient::SetSenderAndSubject(const std::string& sender, const std::string& subject) {
    if (sender.empty() || subject.empty() || !FitForTheWire(sender) || !FitSubject(subject))
        return Fail(Smtp::kMissing);
    sender_ = sender;
    subject_ = subject;
    return Smtp::kOk;
}

int SmtpClient::AddRecipient(int kind, const std::string& address) {
    if (kind < Smtp::kTo || kind > Smtp::kBcc || address.empty() || !FitForTheWire(address))
        return Fail(Smtp::kMissing);
    recipients_[kind].push_back(address);
    return Smtp::kOk;
}

SmtpClient::Part* SmtpClient::AddPart(Part* parent, const std::string& type,
                                      const std::string& subtype, int encoding,
                                      const std::string& charset, const std::string& name) {
    if (!FitForTheWire(type) || !FitForTheWire(subtype) || !FitForTheWire(charset) ||
        !FitForTheWire(name) || type.find('"') != std::string::npos ||
        name.find('"') != std::string::npos || charset.find('"') != std::string::npos ||
        encoding < Smtp::k7bit || encoding > Smtp::kQuotedPrintable) {
        Fail(Smtp::kMissing);
        return nullptr;
    }
    if (!parent) {
        if (root_) {
            Fail(Smtp::kNoParent);
            return nullptr;
        }
    } else {
        if (!root_) {
            Fail(Smtp::kNoRoot);
            return nullptr;
        }
        if (parent->type != "multipart" && parent->type != "message") {
            Fail(Smtp::kBadParent);
            return nullptr;
        }
    }
    auto part = std::make_unique<Part>();
    part->type = type;
    part->subtype = subtype;
    part->encoding = encoding;
    part->charset = charset;
    part->name = name;
    part->parent = parent;
    Part* p = part.get();
    parts_.push_back(std::move(part));
    if (!parent) {
        root_ = p;
    } else {
        if (parent->last_child) {
            parent->last_child->next = p;
        } else {
            parent->first_child = p;
        }
        parent->last_child = p;
    }
    return p;
}

bool SmtpClient::Send(const std::string& text) {
    return socket_.SendAll(text.data(), text.size());
}

bool SmtpClient::SendData(const char* bytes, size_t length) {
    std::string out;
    out.reserve(length + 16);
    for (size_t i = 0; i < length; ++i) {
        if (line_start_ && bytes[i] == '.') out.push_back('.');
        out.push_back(bytes[i]);
        line_start_ = bytes[i] == '\n';
    }
    return Send(out);
}

bool SmtpClient::ReadReply() {
    reply_.clear();
    reply_code_ = 0;
    const auto deadline = Clock::now() + settings_.reply_timeout;
    size_t scanned = 0;
    char block[4096];
    for (;;) {
        int code = 0;
        const Smtp::ReplyScan scan = Smtp::ScanReply(reply_, scanned, code);
        if (scan == Smtp::ReplyScan::Complete) {
            reply_code_ = code;
            return true;
        }
        if (scan == Smtp::ReplyScan::Malformed) break;
        if (reply_.size() >= settings_.max_reply) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{socket_.Descriptor(), POLLIN, 0};
        const int ready = ::poll(&p, 1, int(std::min<int64_t>(left.count() + 1, 1 << 30)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const size_t room = std::min(sizeof block, settings_.max_reply - reply_.size());
        const ssize_t n = socket_.Receive(block, room);
        if (n <= 0) break;
        reply_.append(block, size_t(n));
    }
    CloseSocket();
    last_error_ = Smtp::kNoReply;
    return false;
}

// Sends a line and reads its reply: a failed send closes with fail_send,
// a failed read with kNoReply.
int SmtpClient::Command(const std::string& line, int fail_send) {
    if (!Send(line)) return Close(fail_send);
    if (!ReadReply()) return Fail(Smtp::kNoReply);
    return Smtp::kOk;
}

int SmtpClient::Connect(const std::string& host, uint16_t port) {
    if (state_ != 0) return Fail(Smtp::kWrongState);
    std::string me = settings_.host_name;
    if (me.empty()) {
        std::vector<char> name(4097, 0);
        if (::gethostname(name.data(), name.size() - 1) != 0) return Fail(Smtp::kNoHostName);
        me = name.data();
    }
    // Checked before anything goes out.
    if (me.empty() || !FitForTheWire(me) || me.find(' ') != std::string::npos)
        return Fail(Smtp::kMissing);
    state_ = 1;
    SocketAddress address;
    if (!address.Resolve(host)) return Fail(Smtp::kNoHost);
    address.SetPort(port == 0 ? 25 : port);
    if (!socket_.Connect(address, settings_.connect_timeout)) return Fail(Smtp::kNoConnection);
    const int fd = socket_.Descriptor();
    // A server that stops reading cannot hold a send for ever either.
    const auto ms = settings_.reply_timeout.count();
    timeval tv{};
    tv.tv_sec = time_t(ms / 1000);
    tv.tv_usec = suseconds_t((ms % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    state_ = 2;
    if (!ReadReply()) return Fail(Smtp::kNoReply);
    if (reply_code_ != 220) return Close(Smtp::kGreeting);
    state_ = 3;
    if (Command("EHLO " + me + "\r\n", Smtp::kSendFailed) != Smtp::kOk)
        return Fail(Smtp::kSendFailed);
    if (reply_code_ < 300) return Smtp::kOk;
    if (Command("HELO " + me + "\r\n", Smtp::kSendFailed) != Smtp::kOk)
        return Fail(Smtp::kSendFailed);
    if (reply_code_ < 300) return Smtp::kOk;
    return Close(Smtp::kGreeting);
}

int SmtpClient::Login(const std::string& user, const std::string& password) {
    if (state_ != 3) return Fail(Smtp::kWrongState);
    if (user.empty() || !FitForTheWire(user)) return Fail(Smtp::kMissing);
    int r = Command("AUTH LOGIN\r\n", Smtp::kSendFailed);
    if (r != Smtp::kOk) return r;
    if (reply_code_ != 334) return Fail(Smtp::kAuthRefused);
    std::string line;
    Base64(reinterpret_cast<const uint8_t*>(user.data()), user.size(), line);
    line += "\r\n";
    r = Command(line, Smtp::kSendFailed);
    if (r != Smtp::kOk) return r;
    if (reply_code_ != 334) return Fail(Smtp::kAuthRefused);
    Wiped secret;
    secret.text.reserve(password.size() / 3 * 4 + 8);
    Base64(reinterpret_cast<const uint8_t*>(password.data()), password.size(), secret.text);
    secret.text += "\r\n";
    r = Command(secret.text, Smtp::kSendFailed);
    if (r != Smtp::kOk) return r;
    if (reply_code_ != 235) return Fail(Smtp::kAuthRefused);
    return Smtp::kOk;
}

int SmtpClient::SendEnvelope() {
    if (state_ < 3 || state_ > 5) return Fail(Smtp::kWrongState);
    if (sender_.empty() || subject_.empty() || recipients_[Smtp::kTo].empty())
        return Fail(Smtp::kMissing);
    state_ = 4;
    int r = Command("MAIL FROM:" + Bracketed(sender_) + "\r\n", Smtp::kSendFailed);
    if (r != Smtp::kOk) return r;
    if (reply_code_ >= 300) return Close(Smtp::kSenderRefused);
    state_ = 5;
    for (int kind = Smtp::kTo; kind <= Smtp::kBcc; ++kind) {
        for (const std::string& a : recipients_[kind]) {
            r = Command("RCPT TO:" + Bracketed(a) + "\r\n", Smtp::kSendFailed);
            if (r != Smtp::kOk) return r;
            replies_[kind].push_back(reply_);
            if (reply_code_ >= 300) {
                ++refused_[kind];
                last_error_ = Smtp::kRecipientRefused;
            }
        }
    }
    return Smtp::kOk;
}

int SmtpClient::Data(int next_state) {
    const int r = Command("DATA\r\n", Smtp::kSendFailed);
    if (r != Smtp::kOk) return r;
    if (reply_code_ != 354) return Close(Smtp::kDataRefused);
    state_ = next_state;
    line_start_ = true;
    return Smtp::kOk;
}

int SmtpClient::SendMessageHeaders() {
    if (state_ != 5 && state_ != 6) return Fail(Smtp::kWrongState);
    if (state_ == 5) {
        const int r = Data(7);
        if (r != Smtp::kOk) return r;
    }
    state_ = 7;
    auto joined = [](const std::vector<std::string>& list) {
        std::string s;
        for (size_t i = 0; i < list.size(); ++i) s += (i ? ", " : "") + list[i];
        return s;
    };
    std::vector<std::string> lines = {"From: " + sender_ + "\r\n", "Subject: " + subject_ + "\r\n",
                                      DateLine(), "To: " + joined(recipients_[Smtp::kTo]) + "\r\n"};
    if (!recipients_[Smtp::kCc].empty())
        lines.push_back("CC: " + joined(recipients_[Smtp::kCc]) + "\r\n");
    for (const std::string& l : lines)
        if (!SendData(l.data(), l.size())) return Close(Smtp::kSendFailed);
    return Smtp::kOk;
}

int SmtpClient::SendMimeHeaders() {
    if (state_ < 5 || state_ > 7) return Fail(Smtp::kWrongState);
    if (state_ == 5) {
        const int r = Data(6);
        if (r != Smtp::kOk) return r;
    }
    std::string text = "Mime-Version: 1.0\r\n";
    if (root_) {
        text += "Content-Type: " + root_->type + "/" + root_->subtype;
        if (root_->type == "multipart") {
            root_->boundary = std::string(kBoundary) + "1";
            text += ";\r\n boundary=\"" + root_->boundary + "\"";
        } else if ((root_->type == "text" || root_->type == "message") && !root_->charset.empty()) {
            text += ";\r\n charset=\"" + root_->charset + "\"";
        }
        text += "\r\nContent-Transfer-Encoding: " + std::string(kEncodingNames[root_->encoding]) +
                "\r\n";
    } else {
        text += "Content-Type: text/plain; charset=\"us-ascii\"\r\n";
    }
    if (!SendData(text.data(), text.size())) return Close(Smtp::kSendFailed);
    state_ = 8;
    return Smtp::kOk;
}

int SmtpClient::WalkTo(Part* part, bool descending) {
    int depth = 0;
    for (;;) {
        if (!part) return Fail(Smtp::kNoFurtherPart);
        if (descending) {
            if (part->type == "multipart") {
                if (part->boundary.empty()) {
                    depth = 1;
                    for (Part* p = part->parent; p; p = p->parent) ++depth;
                    part->boundary = std::string(kBoundary) + std::to_string(depth);
                }
                if (part->first_child) {
                    part = part->first_child;
                    continue;
                }
                // An empty multipart: go on past it.
                descending = false;
                continue;
            }
            current_ = part;
            if (part->parent) {
                std::string h = "\r\n\r\n\r\n--" + part->parent->boundary + "\r\n";
                h += "Content-Type: " + part->type + "/" + part->subtype;
                if (!part->name.empty()) h += "; name=\"" + part->name + "\"";
                if ((part->type == "text" || part->type == "message") && !part->charset.empty())
                    h += ";\r\n charset=\"" + part->charset + "\"";
                h += "\r\nContent-Transfer-Encoding: " +
                     std::string(kEncodingNames[part->encoding]) + "\r\n\r\n";
                if (!SendData(h.data(), h.size())) return Close(Smtp::kSendFailed);
            }
            return Smtp::kOk;
        }
        // Advancing.
        if (part->next) {
            part = part->next;
            descending = true;
            continue;
        }
        part = part->parent;
        if (!part) return Fail(Smtp::kNoFurtherPart);
    }
}

int SmtpClient::NextPart() {
    if (!root_) return Fail(Smtp::kNoRoot);
    if (!walk_started_) {
        walk_started_ = true;
        if (root_->type == "multipart") {
            static const std::string kPreamble =
                "This is a MIME multipart message. Your mail reader isn't MIME capable.\r\n"
                "You might not be able to read parts or all of this message.\r\n";
            if (!SendData(kPreamble.data(), kPreamble.size())) return Close(Smtp::kSendFailed);
        }
        return WalkTo(root_, true);
    }
    if (!current_) return Fail(Smtp::kNoFurtherPart);
    return WalkTo(current_, false);
}

int SmtpClient::SendEncoded(const uint8_t* bytes, size_t length) {
    if (current_->encoding == Smtp::kBase64) {
        // Data after a padded block would follow its "=" and be lost to the
        // reader's decoder, whatever its length.
        if (current_->padded && length > 0) return Fail(Smtp::kBase64Misaligned);
        if (length % 3 != 0) current_->padded = true;
        std::string out;
        for (size_t at = 0; at < length; at += 54) {
            Base64(bytes + at, std::min<size_t>(54, length - at), out);
            out += "\r\n";
            if (out.size() > 1974) {
                if (!SendData(out.data(), out.size())) return Close(Smtp::kSendFailed);
                out.clear();
            }
        }
        if (!out.empty() && !SendData(out.data(), out.size())) return Close(Smtp::kSendFailed);
        return Smtp::kOk;
    }
    if (current_->encoding == Smtp::kQuotedPrintable) {
        static const char kHex[] = "0123456789ABCDEF";
        std::string out;
        auto put = [&](const std::string& piece) {
            if (qp_column_ + piece.size() > 72) {
                out += "=\r\n";
                qp_column_ = 0;
            }
            out += piece;
            qp_column_ += piece.size();
        };
        for (size_t i = 0; i < length; ++i) {
            const uint8_t c = bytes[i];
            if (c == '\r' && i + 1 < length && bytes[i + 1] == '\n') {
                out += "\r\n";
                qp_column_ = 0;
                ++i;
            } else if ((c >= 33 && c <= 126 && c != '=') ||
                       ((c == ' ' || c == '\t') && !BeforeLineEnd(bytes, length, i))) {
                put(std::string(1, char(c)));
            } else {
                put(std::string{'=', kHex[c >> 4], kHex[c & 15]});
            }
            if (out.size() >= 2048) {
                if (!SendData(out.data(), out.size())) return Close(Smtp::kSendFailed);
                out.clear();
            }
        }
        out += "\r\n";
        qp_column_ = 0;
        if (!SendData(out.data(), out.size())) return Close(Smtp::kSendFailed);
        return Smtp::kOk;
    }
    if (!SendData(reinterpret_cast<const char*>(bytes), length)) return Close(Smtp::kSendFailed);
    return Smtp::kOk;
}

int SmtpClient::SendPartData(const uint8_t* bytes, size_t length) {
    if (state_ != 8 && state_ != 9) return Fail(Smtp::kWrongState);
    if (state_ == 8) {
        if (!SendData("\r\n", 2)) return Close(Smtp::kSendFailed);
        state_ = 9;
    }
    if (!current_) {
        if (!root_) return Fail(Smtp::kNoRoot);
        if (NextPart() != Smtp::kOk) return Fail(Smtp::kFirstPartHeaders);
    }
    return SendEncoded(bytes, length);
}

int SmtpClient::EndData() {
    if (state_ < 9) return Fail(Smtp::kWrongState);
    state_ = 10;
    // The end line on a line of its own; a body that ended its last line
    // gets no empty line added.
    if (!Send(line_start_ ? ".\r\n" : "\r\n.\r\n")) return Close(Smtp::kSendFailed);
    if (!ReadReply()) return Fail(Smtp::kNoReply);
    if (reply_code_ >= 300) return Close(Smtp::kMessageRefused);
    return Smtp::kOk;
}

int SmtpClient::Quit() {
    if (state_ != 10 && state_ >= 6) return Fail(Smtp::kWrongState);
    state_ = 11;
    const int r = Command("QUIT\r\n", Smtp::kSendFailed);
    CloseSocket();
    state_ = 0;
    if (r != Smtp::kOk) return r;
    if (reply_code_ >= 300) return Fail(Smtp::kQuitRefused);
    return Smtp::kOk;
}

int SmtpClient::SendCommand(const std::string& line) {
    if (state_ < 3 || state_ > 5) return Fail(Smtp::kWrongState);
    if (!FitForTheWire(line)) return Fail(Smtp::kMissing);
    return Command(line + "\r\n", Smtp::kSendFailed);
}

int SmtpClient::SendDataText(const std::string& text) {
    if (state_ < 5 || state_ > 7) return Fail(Smtp::kWrongState);
    if (state_ == 5) {
        const int r = Data(7);
        if (r != Smtp::kOk) return r;
    }
    if (!SendData(text.data(), text.size())) return Close(Smtp::kSendFailed);
    return Smtp::kOk;
}

int SmtpClient::SendRawBody(const uint8_t* bytes, size_t length) {
    if (state_ < 7 || state_ > 9) return Fail(Smtp::kWrongState);
    if (state_ != 9) {
        if (!SendData("\r\n", 2)) return Close(Smtp::kSendFailed);
        state_ = 9;
    }
    if (!SendData(reinterpret_cast<const char*>(bytes), length)) return Close(Smtp::kSendFailed);
    return Smtp::kOk;
}

std::string EncodedWords(const std::string& utf8) {
    bool plain = true;
    for (unsigned char c : utf8)
        if (c < 0x20 || c > 0x7E) plain = false;
    if (plain) return utf8;
    static const char kHex[] = "0123456789ABCDEF";
    std::string out = "=?UTF-8?Q?";
    int column = 8;
    for (unsigned char c : utf8) {
        if (column > 59) {
            out += "?=\r\n =?UTF-8?Q?";
            column = 0;
        }
        if (c < 0x20 || c > 0x7E || c == '?' || c == '=' || c == '_') {
            out += '=';
            out += kHex[c >> 4];
            out += kHex[c & 15];
            column += 3;
        } else if (c == ' ') {
            out += '_';
            column += 1;
        } else {
            out += char(c);
            column += 1;
        }
    }
    out += "?=";
    return out;
}

}  // namespace Network

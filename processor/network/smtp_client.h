// The agent's mail client: one object per message, speaking plain SMTP to
// the configured server (optionally AUTH LOGIN), writing the message
// headers and a MIME body, and saying QUIT. Every operation answers one of
// the results below and keeps it as the last error.
//
// What comes from settings never changes the dialogue's shape: a sender,
// recipient, user name, MIME name or the local host name holding CR, LF or
// another control character is refused (kMissing) before anything is sent,
// and a subject may hold line breaks only as folding (CR LF then a blank).
// Envelope addresses go in angle brackets unless they carry them. In the
// data phase a line starting with "." gets one more, so that nothing ends
// the data early.
//
// A hostile or silent server cannot hold the agent: connecting and each
// reply are bounded in time (settings), and a reply is cut off at
// max_reply bytes (kNoReply, the socket closed).
//
// The password goes only into the AUTH exchange, base64 as AUTH LOGIN
// wants it: it reaches no trace, log or error text, and the buffers that
// held it are wiped. Without TLS it crosses the network readable.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "processor/network/socket.h"

namespace Network {

namespace Smtp {
enum Result : int {
    kOk = 0,
    kNoHost = 2,             // the server host could not be resolved
    kNoConnection = 3,       // the connection could not be made
    kNoReply = 4,            // no reply could be read (closed, failed, too long, too late)
    kGreeting = 5,           // a greeting other than 220, or HELO refused
    kNoHostName = 6,         // the local host name is not available
    kSendFailed = 7,         // sending failed
    kSenderRefused = 8,      // MAIL FROM refused
    kMessageRefused = 9,     // the message was refused after the end of data
    kDataRefused = 10,       // DATA refused
    kAuthRefused = 11,       // authentication refused
    kMissing = 14,           // sender, subject or recipient missing, or a text unfit for the wire
    kRecipientRefused = 15,  // (last error only) a recipient was refused
    kWrongState = 16,        // not allowed in the current state
    kQuitRefused = 17,       // QUIT answered with 300 or above
    kBadParent = 19,         // a parent part that is neither multipart nor message
    kNoRoot = 21,            // no root part, or a second root
    kNoParent = 22,          // a part without parent while a root exists
    kFirstPartHeaders = 23,  // the first part's headers could not be written
    kNoFurtherPart = 24,     // the walk over the parts has ended
    kBase64Misaligned = 26,  // base64 data after a block not a multiple of 3
};

enum Kind : int { kTo = 0, kCc = 1, kBcc = 2 };
enum Encoding : int { k7bit = 0, k8bit = 1, kBinary = 2, kBase64 = 3, kQuotedPrintable = 4 };
}  // namespace Smtp

struct SmtpSettings {
    std::chrono::milliseconds connect_timeout{30000};
    std::chrono::milliseconds reply_timeout{300000};
    size_t max_reply = 64 * 1024;
    // The name the greeting gives; empty asks the system (gethostname).
    std::string host_name;
};

class SmtpClient {
public:
    struct Part {
        std::string type, subtype, charset, name, boundary;
        int encoding = Smtp::k7bit;
        bool padded = false;
        Part* parent = nullptr;
        Part* next = nullptr;
        Part* first_child = nullptr;
        Part* last_child = nullptr;
    };

    explicit SmtpClient(const SmtpSettings& settings = {});
    ~SmtpClient();
    SmtpClient(const SmtpClient&) = delete;
    SmtpClient& operator=(const SmtpClient&) = delete;

    int SetSenderAndSubject(const std::string& sender, const std::string& subject);
    int AddRecipient(int kind, const std::string& address);
    // The part, or null (the reason in LastError).
    Part* AddPart(Part* parent, const std::string& type, const std::string& subtype, int encoding,
                  const std::string& charset, const std::string& name);
    // Port 0 means 25.
    int Connect(const std::string& host, uint16_t port);
    int Login(const std::string& user, const std::string& password);
    int SendEnvelope();
    int SendMessageHeaders();
    int SendMimeHeaders();
    int SendPartData(const uint8_t* bytes, size_t length);
    int EndData();
    int Quit();

    // Sends one command line (given without its line end; states 3 to 5)
    // and reads the reply without judging its code.
    int SendCommand(const std::string& line);
    // Sends a text of the data phase as it stands (states 5 to 7), issuing
    // DATA first when it has not been accepted yet: headers of the caller's
    // own, for instance. Leading dots are doubled.
    int SendDataText(const std::string& text);
    // Sends body bytes unencoded (states 7 to 9), ending the header block
    // with its empty line first. Leading dots are doubled.
    int SendRawBody(const uint8_t* bytes, size_t length);
    int NextPart();
    Part* CurrentPart() const noexcept { return current_; }
    void CloseSocket();

    int State() const noexcept { return state_; }
    int LastError() const noexcept { return last_error_; }
    int LastReplyCode() const noexcept { return reply_code_; }
    const std::string& LastReply() const noexcept { return reply_; }
    int Refused(int kind) const noexcept { return refused_[kind]; }
    const std::vector<std::string>& RecipientReplies(int kind) const noexcept {
        return replies_[kind];
    }

private:
    int Fail(int result);
    int Close(int result);
    bool Send(const std::string& text);
    // Sends data-phase bytes with the leading dots of lines doubled.
    bool SendData(const char* bytes, size_t length);
    bool ReadReply();
    int Command(const std::string& line, int fail_send);
    int Data(int next_state);
    int WalkTo(Part* part, bool descending);
    int SendEncoded(const uint8_t* bytes, size_t length);

    const SmtpSettings settings_;
    std::string sender_, subject_;
    std::vector<std::string> recipients_[3];
    int refused_[3] = {0, 0, 0};
    std::vector<std::string> replies_[3];
    std::string reply_;
    int reply_code_ = 0;
    int last_error_ = 0;
    TCPSocket socket_;
    int state_ = 0;
    std::vector<std::unique_ptr<Part>> parts_;
    Part* root_ = nullptr;
    Part* current_ = nullptr;
    bool walk_started_ = false;
    bool line_start_ = true;
    size_t qp_column_ = 0;
};

// The subject as encoded words (RFC 2047 "Q") when any byte is outside
// 0x20..0x7E, a new word starting once a line has passed 59 columns;
// unchanged otherwise.
std::string EncodedWords(const std::string& utf8);

}  // namespace Network

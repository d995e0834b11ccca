// The login check's parser of the peer's credential block: the input is
// the block. A well-formed block must split into a name and a password that
// lie inside it; the check itself must answer without fault.
#include <cstdint>
#include <cstdlib>

#include "processor/network/login.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Network::SecretText user, password;
    if (Network::ParseCredentialBlock(data, size, user, password)) {
        if (size % 2 != 0) std::abort();
        if (2 * (user.Units().size() + password.Units().size()) > size) std::abort();
    }
    static const Network::LoginCheck check(u"admin", u"pass\u03A9");
    volatile bool accepted = check.Accepts(data, size);
    (void)accepted;
    return 0;
}

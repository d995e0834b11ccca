#include "fox_supp/fxq_registry.h"

#include "file/native_name.h"

FXQRegistry::FXQRegistry(const FXString& applicationName, const FXString& vendorName)
    : FXRegistry(applicationName, vendorName) {}

FXString FXQRegistry::settingsPathFor(const FXString& programPath) {
    const int32_t n = programPath.length();
    if (n == 0) return FXString();
    int32_t nameStart = 0;
    for (int32_t i = n; i-- > 0;) {
        if (programPath[i] == u'/') {
            nameStart = i + 1;
            break;
        }
    }
    // The last dot of the file name, not its first unit (".prog" is a name).
    int32_t dot = -1;
    for (int32_t i = n; i-- > nameStart + 1;) {
        if (programPath[i] == u'.') {
            dot = i;
            break;
        }
    }
    FXString path = programPath;
    if (dot >= 0) path.truncate(dot);
    path += u".ini";
    return path;
}

FXString FXQRegistry::getFilePath() const {
    // Read on every call, so that a changed platform root is followed.
    bool ok = false;
    const std::u16string program = TextFromNative(GetExecutablePath().c_str(), &ok);
    if (!ok) return FXString();
    return settingsPathFor(FXString::fromUtf16(program.data(), int32_t(program.size())));
}

bool FXQRegistry::readLine(char* buffer, int32_t size, FILE* file) {
    if (size <= 0 || !buffer || !file) return false;
    int32_t stored = 0;
    bool any = false;
    while (stored < size - 1) {
        const int c = std::fgetc(file);
        if (c == EOF) break;
        any = true;
        if (c == '\r') continue;
        if (c == '\n') break;
        buffer[stored++] = char(c);
    }
    buffer[stored] = '\0';
    return any;
}

bool FXQRegistry::load() {
    const FXString path = getFilePath();
    if (path.empty()) return false;
    return loadFile(path, true);
}

bool FXQRegistry::save() {
    const FXString path = getFilePath();
    if (path.empty()) return false;
    int32_t slash = path.length();
    while (slash > 0 && path[slash - 1] != u'/') --slash;
    FXString dir = path;
    dir.truncate(slash > 1 ? slash - 1 : slash);
    if (dir.empty()) dir = FXString(u".");
    return saveReplacing(path, dir);
}

bool FXQRegistry::write() {
    if (!isModified()) return true;
    return save();
}

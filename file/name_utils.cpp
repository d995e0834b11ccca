#include "file/name_utils.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unicode/locid.h>
#include <unicode/ucnv.h>

#include "processor/mutex.h"

using Processor::String;

namespace {

bool IsInvalidNameCharacter(char16_t c) {
    if (c >= 0x01 && c <= 0x1F) return true;
    switch (c) {
        case 0x22:
        case 0x2A:
        case 0x2F:
        case 0x3A:
        case 0x3C:
        case 0x3E:
        case 0x3F:
        case 0x5C:
        case 0x7C:
            return true;
        default:
            return false;
    }
}

String Stripped(const char16_t* text) {
    String s(text);
    strip_invalid_name_characters(s);
    return s;
}

struct CodePage {
    Processor::Mutex lock;
    UConverter* converter = nullptr;
    std::string name;
    bool named = false;
    CodePage() { lock.Init(); }
};

CodePage& Page() {
    static CodePage* page = new CodePage;
    return *page;
}

// Under the lock; null when the code page cannot be opened.
UConverter* PageConverter(CodePage& p) {
    if (p.converter) return p.converter;
    UErrorCode st = U_ZERO_ERROR;
    UConverter* c = ucnv_open(p.named ? p.name.c_str() : nullptr, &st);
    if (U_FAILURE(st) || !c) return nullptr;
    ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);
    ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &st);
    if (U_FAILURE(st)) {
        ucnv_close(c);
        return nullptr;
    }
    p.converter = c;
    return c;
}

std::atomic<bool> g_archive_time_option{false};

}  // namespace

void strip_invalid_name_characters(String& text) {
    String out;
    for (int32_t i = 0; i < text.length(); ++i) {
        char16_t c = text.charAt(i);
        if (c == 0 || IsInvalidNameCharacter(c)) continue;
        out.append(c);
    }
    text = out;
}

String volume_display_name(const char16_t* name, const char16_t* secondary, const char16_t* label) {
    String n = Stripped(name);
    String a = Stripped(secondary);
    if (!a.isEmpty() && a != n) return a;
    a = label ? Stripped(label) : String();
    if (a.isEmpty() && n.length() < 2) a = String(u"Drive");
    if (a.isEmpty()) return n;
    if (n.isEmpty()) return a;
    String out(a);
    out.append(u'(');
    out.append(n);
    out.append(u')');
    return out;
}

bool is_valid_file_name(const char16_t* text, bool drive_mode) {
    if (!text) return false;
    if (drive_mode) {
        char16_t c = text[0];
        bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
        return letter && text[1] == u':' && text[2] == 0;
    }
    bool meaningful = false;
    for (const char16_t* p = text; *p; ++p) {
        if (IsInvalidNameCharacter(*p)) return false;
        if (*p != u' ' && *p != u'.') meaningful = true;
    }
    return meaningful;
}

bool is_confined_entry_name(const char16_t* name) {
    if (!name || !name[0]) return false;
    if (name[0] == u'\\') return false;
    // "C:x" and "D:\\x" name another folder (or drive) under the Windows
    // rules.
    bool letter = (name[0] >= u'A' && name[0] <= u'Z') || (name[0] >= u'a' && name[0] <= u'z');
    if (letter && name[1] == u':') return false;
    const char16_t* part = name;
    for (const char16_t* p = name;; ++p) {
        if (*p == u'/') return false;
        if (*p == u'\\' || *p == 0) {
            size_t length = size_t(p - part);
            if (length == 1 && part[0] == u'.') return false;
            if (length == 2 && part[0] == u'.' && part[1] == u'.') return false;
            if (*p == 0) return true;
            part = p + 1;
        }
    }
}

void SetFileNameCodePage(const char* name) {
    CodePage& p = Page();
    Processor::ScopedLock hold(p.lock);
    p.named = name != nullptr;
    p.name = name ? name : "";
    if (p.converter) {
        ucnv_close(p.converter);
        p.converter = nullptr;
    }
}

uint32_t text_to_code_page(uint8_t* buffer, uint32_t capacity, const String& text) {
    CodePage& p = Page();
    Processor::ScopedLock hold(p.lock);
    UConverter* c = PageConverter(p);
    if (!c) return 0;
    UErrorCode st = U_ZERO_ERROR;
    ucnv_resetFromUnicode(c);
    int32_t n = ucnv_fromUChars(c, reinterpret_cast<char*>(buffer), int32_t(capacity),
                                text.getBuffer(), text.length(), &st);
    // A result that exactly fills the buffer is complete (no terminator is
    // asked for).
    if (st == U_STRING_NOT_TERMINATED_WARNING) st = U_ZERO_ERROR;
    if (U_FAILURE(st) || n < 0 || uint32_t(n) > capacity) return 0;
    return uint32_t(n);
}

bool text_from_code_page(String& out, const uint8_t* bytes, uint32_t count) {
    CodePage& p = Page();
    Processor::ScopedLock hold(p.lock);
    UConverter* c = PageConverter(p);
    if (!c) return false;
    UErrorCode st = U_ZERO_ERROR;
    ucnv_resetToUnicode(c);
    int32_t need =
        ucnv_toUChars(c, nullptr, 0, reinterpret_cast<const char*>(bytes), int32_t(count), &st);
    if (st != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(st)) return false;
    std::u16string text(size_t(need) + 1, u'\0');
    st = U_ZERO_ERROR;
    ucnv_resetToUnicode(c);
    int32_t got = ucnv_toUChars(c, text.data(), need + 1, reinterpret_cast<const char*>(bytes),
                                int32_t(count), &st);
    if (U_FAILURE(st) || got != need) return false;
    out = String(text.data(), got);
    return true;
}

void text_to_lower(String& text) {
    String mapped(text);
    mapped.toLower(icu::Locale::getDefault());
    if (!mapped.isBogus()) text = mapped;
}

void text_to_upper(String& text) {
    String mapped(text);
    mapped.toUpper(icu::Locale::getDefault());
    if (!mapped.isBogus()) text = mapped;
}

void set_archive_time_option(bool on) {
    g_archive_time_option.store(on);
}
bool archive_time_option() {
    return g_archive_time_option.load();
}

void remove_folder_tree(rio_dir* folder) {
    if (!folder) return;
    struct Level {
        rio_dir* dir;
        bool visited;
    };
    std::vector<Level> stack{{folder, false}};
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.visited) {
            rio_dir* done = top.dir;
            stack.pop_back();
            static_cast<o_dir*>(done)->RemoveDirectory(u".");
            if (stack.empty()) break;  // the given folder stays with the caller
            delete done;
            continue;
        }
        top.visited = true;
        rio_dir* dir = top.dir;
        std::vector<String> names;
        std::vector<rio_dir*> subfolders;
        if (i_dir::iterator* it = dir->Iterate()) {
            for (; it->Succeeded(); it->Next()) {
                uint32_t type = it->GetType();
                if (type == 128 || type == 150 || type == 151) {
                    if (rio_dir* sub = dir->OpenDirectoryAt(it)) subfolders.push_back(sub);
                } else if (type < 128) {
                    if (const char16_t* n = it->GetName()) names.emplace_back(n);
                }
            }
            delete it;
        }
        for (String& n : names) static_cast<o_dir*>(dir)->RemoveFile(n.Buffer());
        // top may move when the stack grows.
        for (rio_dir* sub : subfolders) stack.push_back({sub, false});
    }
}

// FXQRegistry: the settings store of every GUI program. It keeps the
// toolkit registry's sections, keys and file format, but the file lives
// beside the program file: the program's path with the extension of its
// file name replaced by ".ini" ("/bin/prog.bin" gives "/bin/prog.ini"), or
// ".ini" appended when the file name has none ("tessar" gives
// "tessar.ini"). A dot in a folder name never counts, so the file never
// lands outside the program's folder.
//
// Saving writes a temporary file beside the settings file, checks every
// write and the flush, forces it to disk and renames it over the old file:
// a full disk or a killed process leaves the old file or the new one whole,
// and a failed save answers false with the old file untouched.
//
// Lines are read byte by byte: a carriage return is dropped, so CR LF reads
// as LF, and a line longer than the buffer comes back in pieces.
#pragma once

#include "toolkit/fx_settings.h"

class FXQRegistry : public FXRegistry {
public:
    FXQRegistry(const FXString& applicationName, const FXString& vendorName);

    bool read() override { return load(); }
    bool write() override;
    bool readLine(char* buffer, int32_t size, FILE* file) override;

    bool load();
    bool save();
    FXString getFilePath() const;

    // The settings file of a program path (empty for an empty path).
    static FXString settingsPathFor(const FXString& programPath);
};

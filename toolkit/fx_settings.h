// FXSettings: text values in sections of keyed entries, with typed reads and
// writes and a plain-text file format. FXRegistry: the application's store,
// read from the shared and the user's settings directories (later and more
// personal files win) and written back into the user's own file.
//
// A settings file lost on a full disk costs the user their set-up, so the
// registry writes a temporary file beside the real one, checks every write,
// the flush and the close, forces it to disk and only then renames it over
// the old file. On any failure the temporary goes and the old file stays
// byte for byte; `modified` stays set so a later write tries again. A store
// whose sections were all deleted writes an empty file, so deletions last.
//
// Settings files are untrusted input: a damaged line draws a warning with
// file and line and is skipped; nothing in a file can stop the program.
#pragma once

#include <cstdint>
#include <cstdio>

#include "toolkit/fx_dict.h"
#include "toolkit/fx_utils.h"

class FXSettings : public FXDict {
public:
    FXSettings();
    ~FXSettings() override;

    FXString readStringEntry(const FXString& section, const FXString& key,
                             const FXString& def) const;
    int32_t readIntEntry(const FXString& section, const FXString& key, int32_t def) const;
    uint32_t readUnsignedEntry(const FXString& section, const FXString& key, uint32_t def) const;
    double readRealEntry(const FXString& section, const FXString& key, double def) const;
    FXColor readColorEntry(const FXString& section, const FXString& key, FXColor def) const;

    bool writeStringEntry(const FXString& section, const FXString& key, const FXString& value);
    bool writeIntEntry(const FXString& section, const FXString& key, int32_t value);
    bool writeUnsignedEntry(const FXString& section, const FXString& key, uint32_t value);
    bool writeRealEntry(const FXString& section, const FXString& key, double value);
    bool writeColorEntry(const FXString& section, const FXString& key, FXColor value);

    bool deleteEntry(const FXString& section, const FXString& key);
    bool deleteSection(const FXString& section);
    bool clear();
    bool existingSection(const FXString& section) const;
    bool existingEntry(const FXString& section, const FXString& key) const;

    // False only when the file cannot be opened.
    bool loadFile(const FXString& fileName, bool mark);
    // False when the file cannot be opened or any write, flush or close
    // fails; the file is flushed to disk before it is closed.
    bool saveFile(const FXString& fileName);

    bool isModified() const { return modified_; }
    void setModified(bool m) { modified_ = m; }

    // Value texts of the file format.
    static bool decodeValue(const char* text, FXString& value);
    static FXString encodeValue(const FXString& value);

    // The file operations: the only way the parser and the writer touch
    // files, so a derived store can keep its text elsewhere.
    virtual FILE* openForReading(const FXString& path);
    virtual FILE* openForWriting(const FXString& path);
    virtual bool readLine(char* buffer, int32_t capacity, FILE* file);
    // Closes a file read from.
    virtual void closeFile(FILE* file);
    virtual bool writeText(const char* text, FILE* file);
    virtual bool writeLineEnd(FILE* file);
    // Flushes, forces to disk and closes a written file; false on failure.
    virtual bool finishWriting(FILE* file);

protected:
    void* createData(const void* data) override;
    void deleteData(void* data) override;
    FXStringDict* sectionOf(const FXString& section) const;
    FXStringDict* insertSection(const FXString& section);

    bool modified_ = false;
};

class FXRegistry : public FXSettings {
public:
    FXRegistry(const FXString& applicationKey, const FXString& vendorKey);
    ~FXRegistry() override;

    bool readFromDirectory(const FXString& directory, bool mark);
    // A derived store may keep its file elsewhere.
    virtual bool read();
    virtual bool write();

    const FXString& applicationKey() const { return applicationKey_; }
    const FXString& vendorKey() const { return vendorKey_; }
    // The user's file (empty when there is no application key).
    FXString userFile() const;

protected:
    // Writes the store into the file the safe way (above); false, with the
    // old file untouched, on any failure.
    bool saveReplacing(const FXString& file, const FXString& dir);

private:
    bool ensureDirectory(const FXString& dir);
    FXString applicationKey_;
    FXString vendorKey_;
};

// A built-in picture shared by every window of a class: loaded from the
// pictures compiled into the program on first use, kept while a window of
// the class lives, and freed with the last one (a later application loads
// it again for its own windows).
#pragma once

#include <cstdint>

class FXApp;
class FXImage;

class FXSharedPicture {
public:
    FXSharedPicture(const char* name, uint32_t options) : name_(name), options_(options) {}
    FXSharedPicture(const FXSharedPicture&) = delete;
    FXSharedPicture& operator=(const FXSharedPicture&) = delete;

    // A window of the class is made or deleted.
    void addUser() { users_ += 1; }
    void removeUser();
    // The picture, loaded and created on first use; null when the program
    // carries no picture of that name or its data is damaged.
    FXImage* get(FXApp* app);
    int32_t users() const { return users_; }

private:
    const char* name_;
    uint32_t options_;
    FXImage* image_ = nullptr;
    int32_t users_ = 0;
};

// Disks that come and go as devices do: image files offered to the layer's
// emulated computer by platform number. A disk arrives when an image is
// added and goes when its slot is emptied; the computer is told as the
// snapshot driver's event tells it. One set at a time.
#pragma once

#include <cstdint>
#include <string>

namespace TestSupport {

class ChangingDisks {
public:
    // Makes the set the source of the emulated computer the layer opens.
    ChangingDisks();
    ~ChangingDisks();
    ChangingDisks(const ChangingDisks&) = delete;
    ChangingDisks& operator=(const ChangingDisks&) = delete;

    // A disk there from the start (before the computer is opened).
    void Add(const std::string& image);
    // A disk that arrives, and disk n (1-based) that goes.
    void Arrive(const std::string& image);
    void Go(uint32_t n);
    // Forgets every disk (the images stay).
    void Clear();
};

}  // namespace TestSupport

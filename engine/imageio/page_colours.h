// The colours of a page as a reader meets them: for each bit a pixel becomes (0 paper, 1 ink),
// the first colour seen and whether another followed. A page whose bits each hold one colour
// keeps its two colours; one that held more is black and white (what --threshold made of it).
#pragma once

#include <cstdint>

#include "bitmap.h"

namespace kevo_tool {

class PageColours {
public:
    // Whether the pixel whose sample bytes are `key` needs no note: its bit's colour is known to
    // be this one, or that bit has met more than one colour already.
    bool known(bool bit, uint64_t key) const {
        const Slot& slot = slots_[bit];
        return slot.mixed || (slot.seen && slot.key == key);
    }
    // Notes the colour (red, green, blue, 0..255) of a pixel that is not known().
    void note(bool bit, uint64_t key, const Colour& colour) {
        Slot& slot = slots_[bit];
        if (!slot.seen) {
            slot = {true, false, key, colour};
        } else if (slot.key != key) {
            slot.mixed = true;
        }
    }
    // The bits were inverted after the notes.
    void swap() {
        const Slot first = slots_[0];
        slots_[0] = slots_[1];
        slots_[1] = first;
    }
    bool moreThanTwo() const { return slots_[0].mixed || slots_[1].mixed; }
    // The image's colours: those met (white paper, black ink where a bit met none), or black and
    // white with the image marked as having more than two.
    void applyTo(Bitmap& image) const {
        image.manyColours = moreThanTwo();
        if (image.manyColours) return;
        if (slots_[0].seen) image.colours[0] = slots_[0].colour;
        if (slots_[1].seen) image.colours[1] = slots_[1].colour;
    }

private:
    struct Slot {
        bool seen = false;
        bool mixed = false;
        uint64_t key = 0;
        Colour colour{};
    };
    Slot slots_[2];
};

} // namespace kevo_tool

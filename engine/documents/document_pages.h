// The pages of a document, decoded into Group 4 code a few at a time just ahead of the writer
// that takes them in order, so that a document of any length holds only the pages near the one
// being written. What a writer must know of a page before its code (its shape, orientation and
// colours) comes from a probe of every page first.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "document_g4.h"
#include "output_file.h"
#include "page_text.h"

namespace kevo_tool {

struct PageFacts {
    ImageShape shape; // orientation included
    // The page's darker and lighter colour (red, green, blue), whether these are simply black
    // and white, and whether the darker is colour 1, the code's 1 bits (else its 0 bits).
    uint8_t dark[3] = {0, 0, 0};
    uint8_t light[3] = {0xFF, 0xFF, 0xFF};
    bool blackOnWhite = true;
    bool darkIsOne = true;
};

class OcrEngines;

class DocumentPages {
public:
    // Probes every page (the names stay open: "-" is staged once); the pages that cannot be
    // decoded are in failures() at once. Decoding starts with the first take(). With `ocr`, each
    // page's words are recognised as it is decoded (a page that cannot be recognised fails).
    // `pageDone`, when given, is called (on any thread, one call at a time) with the number of
    // pages done each time a page is.
    DocumentPages(const std::vector<std::string>& names, unsigned threads, OcrEngines* ocr = nullptr,
                  std::function<void(size_t)> pageDone = {});
    ~DocumentPages();
    DocumentPages(const DocumentPages&) = delete;
    DocumentPages& operator=(const DocumentPages&) = delete;

    size_t count() const { return facts_.size(); }
    const PageFacts& facts(size_t page) const { return facts_[page]; }

    // Page `page`'s code, handed over (pages are taken in order; one taken again is decoded
    // again); null when it could not be decoded, the reason then in failures().
    std::shared_ptr<const G4Page> take(size_t page);

    // Page `page`'s words (waiting for them; kept until the pages go); null without recognition
    // or when the page failed.
    std::shared_ptr<const PageText> text(size_t page);

    struct Failure {
        size_t page;
        std::string error;
    };
    // Every page that failed so far, in page order.
    std::vector<Failure> failures() const;

private:
    struct Slot {
        bool ready = false;
        bool taken = false;
        std::shared_ptr<const G4Page> page;
        std::shared_ptr<const PageText> text;
        std::string error;
    };
    void work();
    void decode(size_t page);

    std::vector<std::unique_ptr<InputFile>> inputs_;
    std::vector<PageFacts> facts_;
    OcrEngines* ocr_;
    std::function<void(size_t)> pageDone_;
    size_t done_ = 0;
    std::vector<Slot> slots_;
    size_t window_;         // pages decoded ahead of the last one asked for
    size_t nextToStart_ = 0;
    size_t wanted_ = 0;     // one past the last page asked for
    bool stopping_ = false;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> pool_;
};

} // namespace kevo_tool

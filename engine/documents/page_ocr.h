// Recognition of a document's pages through libtesseract: each page decoded to pixels as the
// reader sees it (upright; a page of light marks on a dark ground as its marks), given to an
// engine of the pool, one engine a thread at a time.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "document_pages.h"
#include "page_text.h"

namespace kevo_tool {

// Whether this build recognises text (it was built with libtesseract).
bool ocrBuiltIn();

// What to say to someone who asks a build without it for --ocr.
std::string ocrMissingWords();

struct OcrEngine;

class OcrEngines {
public:
    // Engines for `languages` (tesseract's names joined by '+'), the sidecar `text` to be made of
    // each page. Loads one engine at once: throws UsageError when a language cannot be loaded or
    // the build has no recogniser.
    OcrEngines(std::string languages, TextFormat text);
    ~OcrEngines();
    OcrEngines(const OcrEngines&) = delete;
    OcrEngines& operator=(const OcrEngines&) = delete;

    TextFormat text() const { return text_; }
    const std::string& languages() const { return languages_; }

    // The words of the KEVO page at `path`, page `pageIndex` (from 0) of its document, whose facts
    // the document's probe found; on any
    // thread, each with an engine of its own. Throws ToolError when the page cannot be decoded
    // or recognised.
    PageText recognise(const std::string& path, const PageFacts& facts, size_t pageIndex);

private:
    std::unique_ptr<OcrEngine> acquire();
    void release(std::unique_ptr<OcrEngine> engine);

    std::string languages_;
    TextFormat text_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<OcrEngine>> idle_;
};

} // namespace kevo_tool

// Pages recognised through libtesseract: see page_ocr.h.
#include "page_ocr.h"

#include <bit>
#include <cstring>

#include "errors.h"
#include "filter_host.h"

#ifdef KEVO_HAVE_TESSERACT
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <omp.h>
#endif

namespace kevo_tool {

#ifdef KEVO_HAVE_TESSERACT

bool ocrBuiltIn() { return true; }

std::string ocrMissingWords() { return ""; }

struct OcrEngine {
    tesseract::TessBaseAPI api;
};

namespace {

// A page's rows in one buffer, upright, a bit 1 for the darker colour.
class PagePixels final : public RowSink {
public:
    bool start(const ImageShape& shape) override {
        shape_ = shape;
        stride_ = (static_cast<size_t>(shape.width) + 7) / 8;
        bytes_.assign(stride_ * static_cast<size_t>(shape.height), 0);
        return true;
    }
    bool writeRow(const uint8_t* packedRow) override {
        const size_t row = shape_.orientation != 0 ? static_cast<size_t>(shape_.height) - 1 - next_ : next_;
        std::memcpy(bytes_.data() + row * stride_, packedRow, stride_);
        ++next_;
        return true;
    }
    bool finish() override { return true; }

    // The rows as tesseract takes a binary image, a bit 1 for white: the marks the reader sees
    // (the page's minority colour) become black, so a page of light marks on a dark ground reads
    // as its marks do. Bits past the width are left as they are.
    void forRecognition() {
        size_t dark = 0;
        for (const uint8_t byte : bytes_) dark += static_cast<size_t>(std::popcount(byte));
        const bool lightOnDark = 2 * dark > static_cast<size_t>(shape_.width) * static_cast<size_t>(shape_.height);
        if (!lightOnDark)
            for (uint8_t& byte : bytes_) byte = static_cast<uint8_t>(~byte);
    }

    const uint8_t* data() const { return bytes_.data(); }
    size_t stride() const { return stride_; }

private:
    ImageShape shape_;
    size_t stride_ = 0;
    size_t next_ = 0;
    std::vector<uint8_t> bytes_;
};

TextBox boxAt(const tesseract::ResultIterator& at, tesseract::PageIteratorLevel level) {
    TextBox box;
    at.BoundingBox(level, &box.left, &box.top, &box.right, &box.bottom);
    return box;
}

std::string takeText(char* text) {
    std::string copy = text != nullptr ? text : "";
    delete[] text;
    return copy;
}

// The blocks, lines and words of the last recognition, in reading order.
void collectWords(tesseract::TessBaseAPI& api, PageText& page) {
    std::unique_ptr<tesseract::ResultIterator> at(api.GetIterator());
    if (!at || at->Empty(tesseract::RIL_WORD)) return;
    do {
        if (at->Empty(tesseract::RIL_WORD)) continue;
        if (page.blocks.empty() || at->IsAtBeginningOf(tesseract::RIL_BLOCK))
            page.blocks.push_back({boxAt(*at, tesseract::RIL_BLOCK), {}});
        auto& lines = page.blocks.back().lines;
        if (lines.empty() || at->IsAtBeginningOf(tesseract::RIL_TEXTLINE))
            lines.push_back({boxAt(*at, tesseract::RIL_TEXTLINE), {}});
        OcrWord word{boxAt(*at, tesseract::RIL_WORD), takeText(at->GetUTF8Text(tesseract::RIL_WORD)),
                     at->Confidence(tesseract::RIL_WORD)};
        if (word.text.empty()) continue;
        lines.back().words.push_back(std::move(word));
        ++page.words;
    } while (at->Next(tesseract::RIL_WORD));
}

} // namespace

OcrEngines::OcrEngines(std::string languages, TextFormat text) : languages_(std::move(languages)), text_(text) {
    release(acquire());
}

OcrEngines::~OcrEngines() = default;

std::unique_ptr<OcrEngine> OcrEngines::acquire() {
    {
        const std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto engine = std::move(idle_.back());
            idle_.pop_back();
            return engine;
        }
    }
    auto engine = std::make_unique<OcrEngine>();
    if (engine->api.Init(nullptr, languages_.c_str(), tesseract::OEM_DEFAULT) != 0)
        throw UsageError("tesseract cannot load the language '" + languages_ +
                         "' (its data comes in the package tesseract-ocr-LANG)");
    // No files of its own: what it has to say comes back through the result.
    engine->api.SetVariable("debug_file", "/dev/null");
    return engine;
}

void OcrEngines::release(std::unique_ptr<OcrEngine> engine) {
    engine->api.Clear();
    const std::lock_guard lock(mutex_);
    idle_.push_back(std::move(engine));
}

PageText OcrEngines::recognise(const std::string& path, const PageFacts& facts, size_t pageIndex) {
    const Probe probe = probeFile(path);
    if (auto why = undecodable(probe)) throw ToolError(*why);
    PagePixels pixels;
    const LoadOutcome outcome = loadFile(path, probe.info, &pixels, probe.info.height);
    if (outcome.status != STATUS_OK) throw ToolError(describeLoadFailure(outcome, probe.info.height));
    pixels.forRecognition();

    const ImageShape& shape = facts.shape;
    PageText page;
    page.width = shape.width;
    page.height = shape.height;
    page.xResolution = shape.xResolution;
    page.yResolution = shape.yResolution;
    // One thread an engine: the pool is what runs pages side by side, and the library's own
    // threads would only contend with it (the setting is the calling thread's).
    omp_set_max_active_levels(0);
    std::unique_ptr<OcrEngine> engine = acquire();
    tesseract::TessBaseAPI& api = engine->api;
    api.SetImage(pixels.data(), shape.width, shape.height, 0, static_cast<int>(pixels.stride()));
    api.SetSourceResolution(shape.yResolution > 0 ? shape.yResolution : DEFAULT_RESOLUTION);
    api.SetInputName(path.c_str()); // the image the hOCR page names
    if (api.Recognize(nullptr) != 0) {
        release(std::move(engine));
        throw ToolError("tesseract could not recognise the page");
    }
    collectWords(api, page);
    page.confidence = page.words > 0 ? api.MeanTextConf() : 0;
    if (text_ == TextFormat::Hocr) page.hocr = takeText(api.GetHOCRText(static_cast<int>(pageIndex)));
    if (text_ == TextFormat::Txt) page.plain = takeText(api.GetUTF8Text());
    release(std::move(engine));
    return page;
}

#else

bool ocrBuiltIn() { return false; }

std::string ocrMissingWords() {
    return "this kevo was built without text recognition: install libtesseract-dev and tesseract-ocr-eng "
           "(scripts/setup) and build it again";
}

struct OcrEngine {};

OcrEngines::OcrEngines(std::string languages, TextFormat text) : languages_(std::move(languages)), text_(text) {
    throw UsageError(ocrMissingWords());
}

OcrEngines::~OcrEngines() = default;

PageText OcrEngines::recognise(const std::string&, const PageFacts&, size_t) { throw ToolError(ocrMissingWords()); }

std::unique_ptr<OcrEngine> OcrEngines::acquire() { return nullptr; }

void OcrEngines::release(std::unique_ptr<OcrEngine>) {}

#endif

} // namespace kevo_tool

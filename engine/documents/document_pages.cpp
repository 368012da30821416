// A document's pages decoded ahead of its writer: see document_pages.h.
#include "document_pages.h"

#include <algorithm>
#include <system_error>

#include "filter_host.h"
#include "page_ocr.h"

namespace kevo_tool {
namespace {

// The page's shape from its header and its colours from a load of no rows; throws ToolError.
PageFacts factsOf(const std::string& path) {
    const Probe probe = probeFile(path);
    if (auto why = undecodable(probe)) throw ToolError(*why);
    const FltFileInfo& info = probe.info;
    if (info.width <= 0 || info.height <= 0)
        throw ToolError("an empty page (" + std::to_string(info.width) + " x " + std::to_string(info.height) +
                        ") cannot go into a document");
    const LoadOutcome palette = loadFile(path, info, nullptr, 0);
    if (palette.status != STATUS_OK) throw ToolError(describeLoadFailure(palette, info.height));
    PageFacts facts;
    facts.shape = {info.width, info.height, info.xResolution, info.yResolution, info.orientation != 0 ? 2 : 0};
    if (palette.havePalette) {
        std::copy_n(palette.palette + 4 * palette.blackColour, 3, facts.dark);
        std::copy_n(palette.palette + 4 * (1 - palette.blackColour), 3, facts.light);
    }
    facts.blackOnWhite = blackOnWhite(palette);
    facts.darkIsOne = !palette.havePalette || palette.blackColour == 1;
    return facts;
}

} // namespace

DocumentPages::DocumentPages(const std::vector<std::string>& names, unsigned threads, OcrEngines* ocr,
                             std::function<void(size_t)> pageDone)
    : facts_(names.size()), ocr_(ocr), pageDone_(std::move(pageDone)), slots_(names.size()), window_(std::max(2u, 2 * threads)) {
    for (size_t i = 0; i < names.size(); ++i) {
        try {
            inputs_.push_back(std::make_unique<InputFile>(names[i]));
            facts_[i] = factsOf(inputs_.back()->path());
        } catch (const ToolError& error) {
            slots_[i].ready = true;
            slots_[i].error = error.what();
        }
        if (inputs_.size() <= i) inputs_.push_back(nullptr);
    }
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(names.size())));
    for (unsigned t = 0; t < threads; ++t) {
        try {
            pool_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break; // take() decodes a page itself when no thread is there to do it
        }
    }
}

DocumentPages::~DocumentPages() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (auto& thread : pool_) thread.join();
}

void DocumentPages::decode(size_t page) {
    std::shared_ptr<const G4Page> code;
    std::shared_ptr<const PageText> text;
    std::string error;
    try {
        code = std::make_shared<const G4Page>(codePage(inputs_[page]->path()));
        if (ocr_ != nullptr)
            text = std::make_shared<const PageText>(ocr_->recognise(inputs_[page]->path(), facts_[page], page));
    } catch (const ToolError& failure) {
        error = failure.what();
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    {
        const std::lock_guard lock(mutex_);
        slots_[page].page = std::move(code);
        if (text || !error.empty()) slots_[page].text = std::move(text);
        slots_[page].error = std::move(error);
        slots_[page].ready = true;
        if (pageDone_) pageDone_(++done_);
    }
    changed_.notify_all();
}

void DocumentPages::work() {
    for (;;) {
        size_t page = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] {
                while (nextToStart_ < slots_.size() && slots_[nextToStart_].ready) ++nextToStart_;
                return stopping_ || (nextToStart_ < slots_.size() && nextToStart_ < wanted_ + window_);
            });
            if (stopping_) return;
            page = nextToStart_++;
        }
        decode(page);
    }
}

std::shared_ptr<const G4Page> DocumentPages::take(size_t page) {
    std::unique_lock lock(mutex_);
    wanted_ = std::max(wanted_, page + 1);
    changed_.notify_all();
    // A page asked for again (its code was handed over and let go) is decoded again.
    const bool again = slots_[page].taken && slots_[page].error.empty();
    if (again || (pool_.empty() && !slots_[page].ready)) {
        slots_[page].ready = false;
        lock.unlock();
        decode(page);
        lock.lock();
    }
    changed_.wait(lock, [&] { return slots_[page].ready; });
    slots_[page].taken = true;
    return std::move(slots_[page].page);
}

std::shared_ptr<const PageText> DocumentPages::text(size_t page) {
    std::unique_lock lock(mutex_);
    wanted_ = std::max(wanted_, page + 1);
    changed_.notify_all();
    if (pool_.empty() && !slots_[page].ready) {
        lock.unlock();
        decode(page);
        lock.lock();
    }
    changed_.wait(lock, [&] { return slots_[page].ready; });
    return slots_[page].text;
}

std::vector<DocumentPages::Failure> DocumentPages::failures() const {
    const std::lock_guard lock(mutex_);
    std::vector<Failure> failed;
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].ready && !slots_[i].error.empty()) failed.push_back({i, slots_[i].error});
    return failed;
}

} // namespace kevo_tool

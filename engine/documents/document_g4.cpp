// Group 4 code of a page: the module's transcoder from the page's modes (fltLoadG4).
#include "document_g4.h"

#include "errors.h"
#include "filter_host.h"

namespace kevo_tool {

G4Page codePage(const std::string& path) {
    const Probe probe = probeFile(path);
    if (auto why = undecodable(probe)) throw ToolError(*why);
    const FltFileInfo& info = probe.info;
    G4Page page;
    page.shape = {info.width, info.height, info.xResolution, info.yResolution, info.orientation != 0 ? 2 : 0};
    const LoadOutcome outcome = loadG4Code(path, info, &page.code);
    if (outcome.status != STATUS_OK) throw ToolError(describeLoadFailure(outcome, info.height));
    return page;
}

} // namespace kevo_tool

/*
 * Sets up and frees a model's four arrays. A new model gives equal shares, ranked in symbol order,
 * which countSymbol then reorders as symbols are coded.
 */
#include "coder/frequency_model.h"

#include <kevo/status.h>
#include <kevo/host_kernel.h>

namespace kevo {

int32_t initModel(FrequencyModel* model, int32_t symbolCount) {
    const int32_t n = symbolCount;
    model->symbolCount = n;
    const auto entries = [](int32_t count) { return static_cast<uint32_t>(count) * 4; };
    model->symbolToIndex = static_cast<int32_t*>(hostAllocate(entries(n)));
    // Each allocation is tried only if the one before succeeded, so a null cumFreq reveals any
    // failure.
    model->indexToSymbol = model->symbolToIndex ? static_cast<int32_t*>(hostAllocate(entries(n + 1))) : nullptr;
    model->freq = model->indexToSymbol ? static_cast<uint32_t*>(hostAllocate(entries(n + 1))) : nullptr;
    model->cumFreq = model->freq ? static_cast<uint32_t*>(hostAllocate(entries(n + 1))) : nullptr;
    if (model->cumFreq == nullptr) {
        if (model->freq) hostFree(model->freq);
        if (model->indexToSymbol) hostFree(model->indexToSymbol);
        if (model->symbolToIndex) hostFree(model->symbolToIndex);
        *model = FrequencyModel{};
        return STATUS_NO_MEMORY;
    }
    model->cumFreq[n] = 0;
    // Runs downward because each sum builds on the one above: n = 3 gives cumFreq 3, 2, 1, 0.
    for (int32_t i = n; i >= 1; --i) {
        model->symbolToIndex[i - 1] = i;
        model->indexToSymbol[i] = i - 1;
        model->freq[i] = 1;
        model->cumFreq[i - 1] = model->freq[i] + model->cumFreq[i];
    }
    // Real counts stay at least 1, so this 0 stops countSymbol's search at rank 1.
    model->freq[0] = 0;
    return STATUS_OK;
}

int32_t releaseModel(FrequencyModel* model) {
    hostFree(model->freq);
    hostFree(model->indexToSymbol);
    hostFree(model->symbolToIndex);
    hostFree(model->cumFreq);
    return STATUS_OK;
}

} // namespace kevo

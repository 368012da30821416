// Temporary: stands in for fltSave until the save driver lands (the real one overrides it).
#include <kevo/filter.h>
extern "C" __attribute__((weak)) int32_t KEVO_CALL fltSave(FltSaveRequest*) { return STATUS_FILE_CREATE; }

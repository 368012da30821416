// kevo._kevo: the thin layer between Python and the in-memory C interface (kevo/kevo.h).
//
// Every function takes bytes-like objects and plain integers and returns a status with its
// results; raising KevoError, shaping arrays and checking arguments belong to kevo/__init__.py.
// The coding itself runs without the GIL, on buffers held for the whole call.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <cstring>

#include "kevo/kevo.h"

namespace {

// A buffer held for the length of a call, released on every way out.
class HeldBuffer {
public:
    HeldBuffer() { std::memset(&view_, 0, sizeof view_); }
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    ~HeldBuffer() {
        if (held_) PyBuffer_Release(&view_);
    }

    bool take(PyObject* object, bool writable) {
        const int flags = writable ? (PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) : PyBUF_C_CONTIGUOUS;
        held_ = PyObject_GetBuffer(object, &view_, flags) == 0;
        return held_;
    }
    const uint8_t* bytes() const { return static_cast<const uint8_t*>(view_.buf); }
    uint8_t* writableBytes() { return static_cast<uint8_t*>(view_.buf); }
    size_t size() const { return static_cast<size_t>(view_.len); }

private:
    Py_buffer view_;
    bool held_ = false;
};

// The GIL is let go for the scope of one of these: only the C call runs inside it.
class WithoutGil {
public:
    WithoutGil() : state_(PyEval_SaveThread()) {}
    WithoutGil(const WithoutGil&) = delete;
    WithoutGil& operator=(const WithoutGil&) = delete;
    ~WithoutGil() { PyEval_RestoreThread(state_); }

private:
    PyThreadState* state_;
};

// (width, height, xResolution, yResolution, orientation, palette as 6 bytes: colour 0 then 1)
PyObject* infoTuple(const KevoInfo& info) {
    return Py_BuildValue("(iiiiiy#)", info.width, info.height, info.xResolution, info.yResolution,
                         info.orientation, reinterpret_cast<const char*>(&info.palette[0][0]),
                         static_cast<Py_ssize_t>(sizeof info.palette));
}

// probe(data) -> (status, info tuple or None)
PyObject* probe(PyObject*, PyObject* args) {
    PyObject* dataObject = nullptr;
    if (!PyArg_ParseTuple(args, "O:probe", &dataObject)) return nullptr;
    HeldBuffer data;
    if (!data.take(dataObject, false)) return nullptr;
    KevoInfo info{};
    int status = 0;
    {
        WithoutGil unlocked;
        status = kevoProbe(data.bytes(), data.size(), &info);
    }
    if (status != KEVO_OK) return Py_BuildValue("(iO)", status, Py_None);
    PyObject* described = infoTuple(info);
    if (described == nullptr) return nullptr;
    return Py_BuildValue("(iN)", status, described);
}

// Rows from kevoDecodeRows into the caller's buffer, `stride` bytes apart. A row that does not
// fit (the bytes changed after they were probed) stops the call.
struct RowsInto {
    uint8_t* out;
    size_t size;
    size_t stride;
    bool outside = false;
};

int copyRow(void* user, int32_t row, const uint8_t* packed, size_t rowBytes) {
    auto* into = static_cast<RowsInto*>(user);
    if (rowBytes == 0) return 0;
    const auto index = static_cast<size_t>(row);
    const bool fits = into->stride >= rowBytes && rowBytes <= into->size &&
                      (index == 0 || (into->size - rowBytes) / into->stride >= index);
    if (!fits) {
        into->outside = true;
        return 1;
    }
    std::memcpy(into->out + index * into->stride, packed, rowBytes);
    return 0;
}

// Whether `out` holds the image that `data` describes, rows `stride` bytes apart.
int checkRoom(const uint8_t* data, size_t size, size_t outSize, size_t stride) {
    KevoInfo probed{};
    const int status = kevoProbe(data, size, &probed);
    if (status != KEVO_OK) return status;
    const size_t rowBytes = (static_cast<size_t>(probed.width) + 7) / 8;
    const auto height = static_cast<size_t>(probed.height);
    if (stride < rowBytes) return KEVO_ERROR_INVALID_ARGUMENT;
    if (height > 0 && stride > 0 && outSize / stride < height) return KEVO_ERROR_BUFFER_TOO_SMALL;
    return KEVO_OK;
}

// decode_pixels(data, row_pointers, width, height, colour0, colour1)
//     -> (status, rows decoded, (width, height) of the file or None)
// `row_pointers` is the address of `height` pointers to rows of `width` bytes, which must stay
// valid for the call (the plugin passes those of the Pillow image it holds). The runs are painted
// straight into them (kevoDecodePixels). No row is written when the file's size is not theirs;
// the caller compares the file's size with its own (None when the header could not be read).
// Rows that the decode does not reach are set to colour 0, so that every byte of the image is
// written.
PyObject* decodePixels(PyObject*, PyObject* args) {
    PyObject* dataObject = nullptr;
    unsigned long long address = 0;
    int width = 0;
    int height = 0;
    unsigned char colour0 = 0;
    unsigned char colour1 = 0;
    if (!PyArg_ParseTuple(args, "OKiibb:decode_pixels", &dataObject, &address, &width, &height, &colour0, &colour1))
        return nullptr;
    if (address == 0 || width < 0 || height < 0)
        return Py_BuildValue("(iiO)", KEVO_ERROR_INVALID_ARGUMENT, 0, Py_None);
    HeldBuffer data;
    if (!data.take(dataObject, false)) return nullptr;
    int32_t rows = 0;
    int status = 0;
    KevoInfo found{};
    {
        WithoutGil unlocked;
        status = kevoDecodePixels(data.bytes(), data.size(), reinterpret_cast<uint8_t* const*>(static_cast<uintptr_t>(address)),
                                  width, height, colour0, colour1, &found, &rows);
    }
    if (status != KEVO_OK && found.width == 0 && found.height == 0) return Py_BuildValue("(iiO)", status, rows, Py_None);
    return Py_BuildValue("(ii(ii))", status, rows, found.width, found.height);
}

// decode_into(data, out, stride) -> (status, info tuple or None, rows decoded)
// The rows go to `out` one at a time as they are decoded; after a failure the rows from `rows
// decoded` on are as they were, so that a few bytes claiming a large page never fill one.
PyObject* decodeInto(PyObject*, PyObject* args) {
    PyObject* dataObject = nullptr;
    PyObject* outObject = nullptr;
    Py_ssize_t stride = 0;
    if (!PyArg_ParseTuple(args, "OOn:decode_into", &dataObject, &outObject, &stride)) return nullptr;
    if (stride < 0) return Py_BuildValue("(iOi)", KEVO_ERROR_INVALID_ARGUMENT, Py_None, 0);
    HeldBuffer data;
    HeldBuffer out;
    if (!data.take(dataObject, false) || !out.take(outObject, true)) return nullptr;
    KevoInfo info{};
    int32_t rows = 0;
    int status = 0;
    {
        WithoutGil unlocked;
        RowsInto into{out.writableBytes(), out.size(), static_cast<size_t>(stride)};
        status = checkRoom(data.bytes(), data.size(), into.size, into.stride);
        if (status == KEVO_OK) status = kevoDecodeRows(data.bytes(), data.size(), copyRow, &into, &info, &rows);
        if (into.outside) status = KEVO_ERROR_BUFFER_TOO_SMALL;
    }
    if (status != KEVO_OK) return Py_BuildValue("(iOi)", status, Py_None, rows);
    PyObject* described = infoTuple(info);
    if (described == nullptr) return nullptr;
    return Py_BuildValue("(iNi)", status, described, rows);
}

// encode(rows, stride, width, height, xres, yres, orientation, palette) -> (status, bytes or None)
// `palette` is 6 bytes: colour 0 then colour 1, red green blue each.
PyObject* encode(PyObject*, PyObject* args) {
    PyObject* rowsObject = nullptr;
    Py_ssize_t stride = 0;
    int width = 0;
    int height = 0;
    KevoSettings settings;
    kevoDefaultSettings(&settings);
    const char* palette = nullptr;
    Py_ssize_t paletteSize = 0;
    if (!PyArg_ParseTuple(args, "Oniiiiiy#:encode", &rowsObject, &stride, &width, &height, &settings.xResolution,
                          &settings.yResolution, &settings.orientation, &palette, &paletteSize))
        return nullptr;
    if (stride < 0 || paletteSize != static_cast<Py_ssize_t>(sizeof settings.palette))
        return Py_BuildValue("(iO)", KEVO_ERROR_INVALID_ARGUMENT, Py_None);
    std::memcpy(settings.palette, palette, sizeof settings.palette);
    HeldBuffer rows;
    if (!rows.take(rowsObject, false)) return nullptr;
    // Every row must lie inside the buffer: the C side reads height rows of stride bytes.
    if (height > 0 && width > 0) {
        const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
        const size_t laterRows = static_cast<size_t>(height - 1);
        if (rows.size() < rowBytes || (laterRows > 0 && (rows.size() - rowBytes) / laterRows < static_cast<size_t>(stride)))
            return Py_BuildValue("(iO)", KEVO_ERROR_BUFFER_TOO_SMALL, Py_None);
    }
    uint8_t* file = nullptr;
    size_t fileSize = 0;
    int status = 0;
    {
        WithoutGil unlocked;
        status = kevoEncode(rows.bytes(), static_cast<size_t>(stride), width, height, &settings, &file, &fileSize);
    }
    if (status != KEVO_OK) {
        kevoFree(file);
        return Py_BuildValue("(iO)", status, Py_None);
    }
    PyObject* result = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(file),
                                                 static_cast<Py_ssize_t>(fileSize));
    kevoFree(file);
    if (result == nullptr) return nullptr;
    return Py_BuildValue("(iN)", status, result);
}

// transcode_to_g4(data) -> (status, code bytes or None, info or None)
PyObject* transcodeToG4(PyObject*, PyObject* args) {
    PyObject* dataObject = nullptr;
    if (!PyArg_ParseTuple(args, "O:transcode_to_g4", &dataObject)) return nullptr;
    HeldBuffer data;
    if (!data.take(dataObject, false)) return nullptr;
    KevoInfo info{};
    uint8_t* code = nullptr;
    size_t size = 0;
    int status = 0;
    {
        WithoutGil unlocked;
        status = kevoTranscodeToG4(data.bytes(), data.size(), &code, &size, &info);
    }
    if (status != KEVO_OK) return Py_BuildValue("(iOO)", status, Py_None, Py_None);
    PyObject* bytes = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(code), static_cast<Py_ssize_t>(size));
    kevoFree(code);
    if (bytes == nullptr) return nullptr;
    PyObject* described = infoTuple(info);
    if (described == nullptr) {
        Py_DECREF(bytes);
        return nullptr;
    }
    return Py_BuildValue("(iNN)", status, bytes, described);
}

// status_text(status) -> str
PyObject* statusText(PyObject*, PyObject* args) {
    int status = 0;
    if (!PyArg_ParseTuple(args, "i:status_text", &status)) return nullptr;
    return PyUnicode_FromString(kevoStatusText(status));
}

PyMethodDef methods[] = {
    {"probe", probe, METH_VARARGS, "probe(data) -> (status, info or None)"},
    {"decode_into", decodeInto, METH_VARARGS, "decode_into(data, out, stride) -> (status, info or None, rows)"},
    {"decode_pixels", decodePixels, METH_VARARGS,
     "decode_pixels(data, row_pointers, width, height, colour0, colour1) -> (status, rows)"},
    {"encode", encode, METH_VARARGS,
     "encode(rows, stride, width, height, xres, yres, orientation, palette) -> (status, bytes or None)"},
    {"transcode_to_g4", transcodeToG4, METH_VARARGS, "transcode_to_g4(data) -> (status, code or None, info or None)"},
    {"status_text", statusText, METH_VARARGS, "status_text(status) -> str"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef moduleDef = {
    PyModuleDef_HEAD_INIT, "kevo._kevo", "The in-memory KEVO codec, without the Python niceties.", 0, methods,
    nullptr,  // slots
    nullptr,  // traverse
    nullptr,  // clear
    nullptr,  // free
};

// Every status of kevo.h by its name without KEVO_ and ERROR_: kevo.Status is made from it.
constexpr struct {
    const char* name;
    int value;
} STATUSES[] = {
    {"OK", KEVO_OK},
    {"NO_MEMORY", KEVO_ERROR_NO_MEMORY},
    {"FILE_WRITE", KEVO_ERROR_FILE_WRITE},
    {"FILE_READ", KEVO_ERROR_FILE_READ},
    {"NO_FILE_NAME", KEVO_ERROR_NO_FILE_NAME},
    {"FILE_OPEN", KEVO_ERROR_FILE_OPEN},
    {"FILE_CREATE", KEVO_ERROR_FILE_CREATE},
    {"BAD_BITS_PER_PIXEL", KEVO_ERROR_BAD_BITS_PER_PIXEL},
    {"BAD_DIMENSIONS", KEVO_ERROR_BAD_DIMENSIONS},
    {"BAD_STREAM", KEVO_ERROR_BAD_STREAM},
    {"NOT_KEVO", KEVO_ERROR_NOT_KEVO},
    {"INVALID_ARGUMENT", KEVO_ERROR_INVALID_ARGUMENT},
    {"BUFFER_TOO_SMALL", KEVO_ERROR_BUFFER_TOO_SMALL},
    {"UNSUPPORTED", KEVO_ERROR_UNSUPPORTED},
    {"CALLBACK", KEVO_ERROR_CALLBACK},
    {"TOO_LARGE", KEVO_ERROR_TOO_LARGE},
};

// Adds the constants: STATUSES (a tuple of (name, value) pairs in the header's order), MAGIC,
// MAX_WIDTH, MAX_HEIGHT and the library's version.
bool addConstants(PyObject* module) {
    PyObject* statuses = PyTuple_New(sizeof STATUSES / sizeof STATUSES[0]);
    if (statuses == nullptr) return false;
    Py_ssize_t index = 0;
    for (const auto& status : STATUSES) {
        PyObject* pair = Py_BuildValue("(si)", status.name, status.value);
        if (pair == nullptr) {
            Py_DECREF(statuses);
            return false;
        }
        PyTuple_SET_ITEM(statuses, index++, pair);
    }
    if (PyModule_AddObject(module, "STATUSES", statuses) < 0) {
        Py_DECREF(statuses);
        return false;
    }
    PyObject* magic = PyBytes_FromStringAndSize(KEVO_MAGIC, KEVO_MAGIC_SIZE);
    if (magic == nullptr) return false;
    if (PyModule_AddObject(module, "MAGIC", magic) < 0) {
        Py_DECREF(magic);
        return false;
    }
    return PyModule_AddIntConstant(module, "MAX_WIDTH", KEVO_MAX_WIDTH) == 0 &&
           PyModule_AddIntConstant(module, "MAX_HEIGHT", KEVO_MAX_HEIGHT) == 0 &&
           PyModule_AddStringConstant(module, "__version__", kevoVersion()) == 0;
}

}  // namespace

PyMODINIT_FUNC PyInit__kevo() {
    PyObject* module = PyModule_Create(&moduleDef);
    if (module == nullptr) return nullptr;
    if (!addConstants(module)) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}

// kevo._engine: the thin layer between Python and the conversion engine (engine/convert.h), the
// same code that the kevo tool's encode and decode run.
//
// It takes file names as bytes and the settings as plain values that kevo/__init__.py has
// checked, and returns the outcome as the tool words it: the report line (JSON text) and, for a
// failure, the message the tool prints after "kevo: ". A conversion runs without the GIL.
//
// This is an extension of its own beside kevo._kevo: the engine drives the module on the POSIX
// host kernel (real files, links, devices), the C interface on a kernel of its own, and one
// module cannot be linked with two kernels.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "convert.h"
#include "output_file.h"
#include "page_ocr.h"
#include "report.h"

namespace {

using namespace kevo_tool;

// The recognisers of a process, one pool for each language and sidecar format asked for: loading
// a language takes longer than recognising a page, and the pool serves every thread.
std::shared_ptr<OcrEngines> recognisers(const std::optional<std::string>& languages,
                                        const std::optional<std::string>& text, bool pdf, const std::string& output) {
    static std::mutex lock;
    static std::map<std::pair<std::string, std::string>, std::shared_ptr<OcrEngines>> pools;
    if (!languages || !pdf || !ocrBuiltIn() || (text && output == "-"))
        return recognitionFor(languages, text, pdf, output); // none, or the refusal
    const std::pair<std::string, std::string> key{*languages, text.value_or("")};
    const std::lock_guard hold(lock);
    auto& pool = pools[key];
    if (!pool) pool = recognitionFor(languages, text, pdf, output);
    return pool;
}

// convert(input, output, encode, threshold, page, page_given, job_page, default_dpi, xres,
//         yres, orientation, format, salvage, sync, skip_existing, all_pages, ocr, text, title,
//         directory) -> (status, words, report line)
// status is "ok", "skipped", "failed" or "usage" (settings the tool would refuse with exit
// status 2: then words is its message and there is no report line). threshold, xres, yres and
// orientation are -1 when not given; default_dpi, format, ocr, text and title None; directory,
// the folder of -d that the output lies below (the folders missing down to the output's made as
// it is written), empty when not given.
PyObject* convertOne(PyObject*, PyObject* args) {
    const char *input = nullptr, *output = nullptr, *defaultDpiText = nullptr, *formatText = nullptr;
    const char *ocrText = nullptr, *textFormat = nullptr, *title = nullptr, *directory = nullptr;
    int encode = 0, threshold = -1, page = 1, pageGiven = 0, jobPage = 0, xres = -1, yres = -1, orientation = -1;
    int salvage = 0, sync = 1, skipExisting = 0, allPages = 0;
    if (!PyArg_ParseTuple(args, "yypiipiziiizppppzzzy:convert", &input, &output, &encode, &threshold, &page, &pageGiven,
                          &jobPage, &defaultDpiText, &xres, &yres, &orientation, &formatText, &salvage, &sync,
                          &skipExisting, &allPages, &ocrText, &textFormat, &title, &directory))
        return nullptr;
    std::optional<std::string> languages, text;
    if (ocrText != nullptr) languages = ocrText;
    if (textFormat != nullptr) text = textFormat;
    const Job job{input, output, "", jobPage, "", directory, ""};
    ConversionSettings settings;
    settings.encode = encode != 0;
    settings.sync = sync != 0;
    settings.skipExisting = skipExisting != 0;
    EncodeSettings& encoding = settings.encoding;
    encoding.read.page = page;
    encoding.pageGiven = pageGiven != 0;
    if (threshold >= 0) encoding.read.threshold = threshold;
    if (xres >= 0) encoding.xResolution = xres;
    if (yres >= 0) encoding.yResolution = yres;
    if (orientation >= 0) encoding.orientation = orientation;
    settings.decoding.salvage = salvage != 0;
    if (title != nullptr) settings.decoding.title = title;
    encoding.allPages = allPages != 0;
    // Encoding, a format (kevo) is what lets an output of any name hold KEVO bytes.
    if (formatText != nullptr && settings.encode) encoding.formatGiven = true;
    else if (formatText != nullptr) {
        settings.decoding.format = imageFormatOf(formatNamed(formatText));
        settings.decoding.pdf = formatNamed(formatText) == FileFormat::Pdf;
    }

    std::string status, words, line;
    Py_BEGIN_ALLOW_THREADS
    try {
        if (defaultDpiText != nullptr) std::tie(encoding.defaultX, encoding.defaultY) = defaultDpi(defaultDpiText);
        if (!settings.encode) {
            settings.decoding.ocr = recognisers(languages, text, decodesToPdf(job.output, settings.decoding), job.output);
            requireDecodeSettings(job.output, settings.decoding);
        } else requireKevoName(job.output, encoding);
        noteUmask();
        const JobResult result = convert(job, settings);
        status = statusName(result.status);
        if (result.status != JobStatus::Ok) words = failureWords(job, result);
        line = reportLine(job, result, reportOrigin("kevo.convert"));
    } catch (const UsageError& error) {
        status = "usage";
        words = error.what();
    } catch (const std::bad_alloc&) {
        status = "failed";
        words = job.input + ": out of memory";
    } catch (const std::exception& error) {
        status = "failed";
        words = job.input + ": " + error.what();
    }
    Py_END_ALLOW_THREADS
    return Py_BuildValue("(s#y#y#)", status.data(), static_cast<Py_ssize_t>(status.size()), words.data(),
                         static_cast<Py_ssize_t>(words.size()), line.data(), static_cast<Py_ssize_t>(line.size()));
}

// page_outputs(input, output) -> [(page, output), ...]: the jobs of --all-pages for the input,
// page 0 for an input of one page (or one that cannot be read).
PyObject* pageOutputs(PyObject*, PyObject* args) {
    const char *input = nullptr, *output = nullptr;
    if (!PyArg_ParseTuple(args, "yy:page_outputs", &input, &output)) return nullptr;
    std::vector<Job> jobs;
    bool noMemory = false;
    Py_BEGIN_ALLOW_THREADS
    try {
        jobs = everyPage({{input, output, "", 0, "", "", ""}});
    } catch (const std::bad_alloc&) {
        noMemory = true;
    }
    Py_END_ALLOW_THREADS
    if (noMemory) return PyErr_NoMemory();
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(jobs.size()));
    if (list == nullptr) return nullptr;
    for (size_t i = 0; i < jobs.size(); ++i) {
        PyObject* pair = Py_BuildValue("(iy#)", jobs[i].page, jobs[i].output.data(),
                                       static_cast<Py_ssize_t>(jobs[i].output.size()));
        if (pair == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), pair);
    }
    return list;
}

// sidecar_name(output, text) -> the name of the sidecar beside the PDF `output` ("txt", "hocr",
// "alto"); raises ValueError for another format.
PyObject* sidecarNameOf(PyObject*, PyObject* args) {
    const char *output = nullptr, *text = nullptr;
    if (!PyArg_ParseTuple(args, "ys:sidecar_name", &output, &text)) return nullptr;
    std::string name;
    try {
        name = sidecarName(output, textFormatNamed(text));
    } catch (const UsageError& error) {
        PyErr_SetString(PyExc_ValueError, error.what());
        return nullptr;
    }
    return PyBytes_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
}

PyMethodDef methods[] = {
    {"convert", convertOne, METH_VARARGS,
     "convert(input, output, encode, threshold, page, page_given, job_page, default_dpi, xres, yres, orientation, "
     "format, salvage, sync, skip_existing, all_pages, ocr, text, title, directory) -> (status, words, report line)"},
    {"page_outputs", pageOutputs, METH_VARARGS, "page_outputs(input, output) -> [(page, output), ...]"},
    {"sidecar_name", sidecarNameOf, METH_VARARGS, "sidecar_name(output, text) -> the sidecar beside the PDF output"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef moduleDef = {
    PyModuleDef_HEAD_INIT, "kevo._engine", "The kevo tool's conversion engine, without the Python niceties.", 0,
    methods,
    nullptr,  // slots
    nullptr,  // traverse
    nullptr,  // clear
    nullptr,  // free
};

}  // namespace

PyMODINIT_FUNC PyInit__engine() { return PyModule_Create(&moduleDef); }

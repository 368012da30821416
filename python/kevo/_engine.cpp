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
#include <new>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "convert.h"
#include "output_file.h"
#include "report.h"

namespace {

using namespace kevo_tool;

// convert(input, output, encode, threshold, page, page_given, job_page, default_dpi, xres,
//         yres, orientation, format, salvage, sync, skip_existing, all_pages)
//   -> (status, words, report line)
// status is "ok", "skipped", "failed" or "usage" (settings the tool would refuse with exit
// status 2: then words is its message and there is no report line). threshold, xres, yres and
// orientation are -1 when not given; default_dpi and format None.
PyObject* convertOne(PyObject*, PyObject* args) {
    const char *input = nullptr, *output = nullptr, *defaultDpiText = nullptr, *formatText = nullptr;
    int encode = 0, threshold = -1, page = 1, pageGiven = 0, jobPage = 0, xres = -1, yres = -1, orientation = -1;
    int salvage = 0, sync = 1, skipExisting = 0, allPages = 0;
    if (!PyArg_ParseTuple(args, "yypiipiziiizpppp:convert", &input, &output, &encode, &threshold, &page, &pageGiven,
                          &jobPage, &defaultDpiText, &xres, &yres, &orientation, &formatText, &salvage, &sync,
                          &skipExisting, &allPages))
        return nullptr;
    const Job job{input, output, "", jobPage, "", "", ""};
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
    encoding.allPages = allPages != 0;
    // Encoding, a format (kevo) is what lets an output of any name hold KEVO bytes.
    if (formatText != nullptr && settings.encode) encoding.formatGiven = true;
    else if (formatText != nullptr) settings.decoding.format = imageFormatOf(formatNamed(formatText));

    std::string status, words, line;
    Py_BEGIN_ALLOW_THREADS
    try {
        if (defaultDpiText != nullptr) std::tie(encoding.defaultX, encoding.defaultY) = defaultDpi(defaultDpiText);
        if (!settings.encode) requireKnownFormat(job.output, settings.decoding);
        else requireKevoName(job.output, encoding);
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

PyMethodDef methods[] = {
    {"convert", convertOne, METH_VARARGS,
     "convert(input, output, encode, threshold, page, page_given, job_page, default_dpi, xres, yres, orientation, "
     "format, salvage, sync, skip_existing, all_pages) -> (status, words, report line)"},
    {"page_outputs", pageOutputs, METH_VARARGS, "page_outputs(input, output) -> [(page, output), ...]"},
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

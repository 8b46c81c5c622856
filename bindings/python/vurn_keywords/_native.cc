// vurn_keywords._native: the CPython extension under the vurn_keywords
// package. It holds the Checker type and the module functions on the
// process-wide checker; the package's Python part (__init__.py) defines the
// exceptions and the Hit and SetInfo records and hands them over through
// _bind() at import.
//
// Every call that may wait (match, find, preload: a refresh included) runs
// with the GIL released, so Python threads check in parallel and a refresh
// never holds up the interpreter. The exceptions never wait: match of a
// short text on a set that is ready (vurn::Checker::match_if_ready) keeps
// the GIL, which costs less than handing it over, and match_many releases
// it once for a whole batch. A text is read in place: a str through its
// UTF-8 form (cached inside the str; the ASCII ones already are UTF-8), a
// bytes-like object through the buffer protocol, which also keeps it from
// being resized while the check reads it.
//
// A checker is freed by close() (or the context manager's exit, or garbage
// collection), but never under a call still running on another thread: the
// calls in flight are counted under the GIL, and the last one out frees a
// checker closed meanwhile.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pthread.h>
#include <structmember.h>
#include <vurn/checker.h>
#include <vurn/keywords.h>
#include <vurn/keywords_c.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// What __init__.py hands over through _bind(): the exception class per
// error code (index -code), and the record types.
PyObject* ERROR_TYPES[8] = {};
PyObject* HIT_TYPE = nullptr;
PyObject* SET_INFO_TYPE = nullptr;
PyObject* LOG_KINDS[3] = {};  // LogKind.REFRESH, .STATUS, .FAULT

bool bound() {
  if (HIT_TYPE != nullptr) return true;
  PyErr_SetString(PyExc_RuntimeError,
                  "vurn_keywords._native is used through vurn_keywords only");
  return false;
}

// Raises the package's exception for `code` with the one-line reason; with
// an `index` (match_many), the exception's attribute index names the text.
void raise_error(std::int64_t code, std::string_view reason,
                 Py_ssize_t index = -1) {
  PyObject* type = code <= -1 && code >= -7 ? ERROR_TYPES[-code] : nullptr;
  if (type == nullptr) type = ERROR_TYPES[0];
  PyObject* text = PyUnicode_DecodeUTF8(reason.data(),
                                        static_cast<Py_ssize_t>(reason.size()),
                                        "backslashreplace");
  if (text == nullptr) return;
  PyObject* error =
      PyObject_CallFunction(type, "LO", static_cast<long long>(code), text);
  Py_DECREF(text);
  if (error == nullptr) return;
  if (index >= 0) {
    PyObject* number = PyLong_FromSsize_t(index);
    const int set =
        number == nullptr ? -1 : PyObject_SetAttrString(error, "index", number);
    Py_XDECREF(number);
    if (set != 0) {
      Py_DECREF(error);
      return;
    }
  }
  PyErr_SetObject(type, error);
  Py_DECREF(error);
}

template <class Result>
void raise_result(const Result& result, const std::string& reason,
                  Py_ssize_t index = -1) {
  raise_error(static_cast<std::int64_t>(result.error()), reason, index);
}

const char LONE_SURROGATE[] =
    "the text is not valid UTF-8: it holds a lone surrogate";

// The text to check, as bytes borrowed from `object` for the call.
class Text {
 public:
  Text() = default;
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text() {
    if (view.obj != nullptr) PyBuffer_Release(&view);
  }

  // False with an exception set: neither str nor bytes-like, or a str that
  // has no UTF-8 form (a lone surrogate), which is InvalidInput as for bytes
  // that are not UTF-8.
  bool read(PyObject* object) {
    if (PyUnicode_Check(object)) {
      source = object;
      Py_ssize_t size = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
      if (utf8 == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
        PyErr_Clear();
        raise_error(VURN_KEYWORDS_INVALID_INPUT, LONE_SURROGATE);
        return false;
      }
      bytes = std::string_view(utf8, static_cast<std::size_t>(size));
      return true;
    }
    if (PyObject_CheckBuffer(object)) {
      if (PyObject_GetBuffer(object, &view, PyBUF_SIMPLE) != 0) return false;
      bytes = std::string_view(static_cast<const char*>(view.buf),
                               static_cast<std::size_t>(view.len));
      return true;
    }
    PyErr_Format(
        PyExc_TypeError,
        "the text must be str, bytes or a bytes-like object, not %.100s",
        Py_TYPE(object)->tp_name);
    return false;
  }

  // A byte offset of the text as the caller indexes it: code points for a
  // str (counted without copying: every byte but a continuation byte starts
  // one), bytes otherwise.
  Py_ssize_t index(std::size_t offset) const {
    if (source == nullptr || PyUnicode_IS_ASCII(source)) {
      return static_cast<Py_ssize_t>(offset);
    }
    Py_ssize_t count = 0;
    for (std::size_t i = 0; i < offset && i < bytes.size(); ++i) {
      if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) ++count;
    }
    return count;
  }

  std::string_view bytes;

 private:
  PyObject* source = nullptr;  // the str, when a str was given
  Py_buffer view = {};
};

// A filter or version argument: a str, as UTF-8 (NUL and all).
bool read_name(PyObject* object, const char* what,
               std::optional<std::string_view>& out) {
  if (object == nullptr || object == Py_None) {
    if (std::string_view(what) == "filter") {
      PyErr_SetString(PyExc_TypeError, "filter is required");
      return false;
    }
    out.reset();
    return true;
  }
  if (!PyUnicode_Check(object)) {
    PyErr_Format(PyExc_TypeError, "%s must be str, not %.100s", what,
                 Py_TYPE(object)->tp_name);
    return false;
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
  if (utf8 == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
    PyErr_Clear();
    raise_error(
        VURN_KEYWORDS_INVALID_INPUT,
        std::string(what) + " is not valid UTF-8: it holds a lone surrogate");
    return false;
  }
  out = std::string_view(utf8, static_cast<std::size_t>(size));
  return true;
}

// The arguments of match and find: (text, filter, version=None).
struct CheckArgs {
  Text text;
  std::string_view filter;
  std::optional<std::string_view> version;
};

// The three arguments (NAMES[0], filter, version=None) of a vectorcall,
// by position or keyword, into `values` (null when not given).
bool collect_args(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                  const char* const (&NAMES)[3], PyObject* (&values)[3]) {
  if (nargs > 3) {
    PyErr_Format(PyExc_TypeError, "takes at most 3 arguments (%zd given)",
                 nargs);
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) values[i] = args[i];
  const Py_ssize_t keywords =
      kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* name = PyTuple_GET_ITEM(kwnames, k);
    int slot = -1;
    for (int j = 0; j < 3; ++j) {
      if (PyUnicode_CompareWithASCIIString(name, NAMES[j]) == 0) slot = j;
    }
    if (slot < 0) {
      PyErr_Format(PyExc_TypeError, "unexpected keyword argument '%U'", name);
      return false;
    }
    if (values[slot] != nullptr) {
      PyErr_Format(PyExc_TypeError, "argument '%s' given twice", NAMES[slot]);
      return false;
    }
    values[slot] = args[nargs + k];
  }
  if (values[0] == nullptr) {
    PyErr_Format(PyExc_TypeError, "%s is required", NAMES[0]);
    return false;
  }
  return true;
}

// The filter and version of a check, in values[1] and values[2].
bool read_query(PyObject* const (&values)[3], std::string_view& filter,
                std::optional<std::string_view>& version) {
  std::optional<std::string_view> name;
  if (!read_name(values[1], "filter", name)) return false;
  filter = *name;
  return read_name(values[2], "version", version);
}

bool parse_check_args(PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, CheckArgs& out) {
  static const char* const NAMES[] = {"text", "filter", "version"};
  PyObject* values[3] = {nullptr, nullptr, nullptr};
  return collect_args(args, nargs, kwnames, NAMES, values) &&
         read_query(values, out.filter, out.version) &&
         out.text.read(values[0]);
}

// The texts of a match_many call, read under the GIL before any check: a
// view of each, kept alive and unchanged meanwhile by a strong reference (a
// str or bytes, which cannot change) or a buffer export (other bytes-like
// objects, which then cannot be resized). No text is copied: the batch holds
// a view and a reference per text, a Py_buffer per text that is neither str
// nor bytes, and a byte per answer.
class TextBatch {
 public:
  TextBatch() = default;
  TextBatch(const TextBatch&) = delete;
  TextBatch& operator=(const TextBatch&) = delete;
  ~TextBatch() {
    for (PyObject* object : held) Py_DECREF(object);
    for (Py_buffer& view : buffers) PyBuffer_Release(&view);
  }

  // Takes every item of the iterable `texts`. False with an exception set:
  // `texts` is not iterable, an item is neither str nor bytes-like
  // (TypeError naming its index), or out of memory. A str with no UTF-8 form
  // (a lone surrogate) is no failure here: the checks stop before it, and
  // answers() raises InvalidInput for it unless an earlier text failed.
  bool read(PyObject* texts) {
    try {
      return read_all(texts);
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
      return false;
    }
  }

  // How many texts may be checked: all, or those before the first with no
  // UTF-8 form.
  std::size_t checkable() const { return unencodable.value_or(views.size()); }
  std::size_t size() const { return views.size(); }
  std::string_view operator[](std::size_t i) const { return views[i]; }
  void answer(std::size_t i, bool matched) { matched_flags[i] = matched; }

  // The list of answers once every text was checked; InvalidInput for the
  // text with no UTF-8 form otherwise.
  PyObject* answers() const {
    if (unencodable.has_value()) {
      raise_error(VURN_KEYWORDS_INVALID_INPUT, LONE_SURROGATE,
                  static_cast<Py_ssize_t>(*unencodable));
      return nullptr;
    }
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(views.size()));
    if (list == nullptr) return nullptr;
    for (std::size_t i = 0; i < views.size(); ++i) {
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i),
                      Py_NewRef(matched_flags[i] != 0 ? Py_True : Py_False));
    }
    return list;
  }

 private:
  bool read_all(PyObject* texts) {
    // One text instead of a batch would be checked character by character
    // (or fail on its first byte): refused.
    if (PyUnicode_Check(texts) || PyObject_CheckBuffer(texts)) {
      PyErr_Format(PyExc_TypeError,
                   "texts must be an iterable of texts, not %.100s",
                   Py_TYPE(texts)->tp_name);
      return false;
    }
    PyObject* items = PyObject_GetIter(texts);
    if (items == nullptr) return false;
    // A hint only: an object may claim any length, so it is capped.
    const Py_ssize_t hint = PyObject_LengthHint(texts, 0);
    if (hint < 0) {
      Py_DECREF(items);
      return false;
    }
    const std::size_t expected =
        std::min(static_cast<std::size_t>(hint), std::size_t{1} << 16);
    views.reserve(expected);
    held.reserve(expected);
    bool ok = true;
    while (PyObject* item = PyIter_Next(items)) {
      ok = take(item);  // owns the reference to `item`
      if (!ok) break;
    }
    Py_DECREF(items);
    if (!ok || PyErr_Occurred()) return false;
    matched_flags.assign(views.size(), 0);
    return true;
  }

  // Adds the view of `item`, whose reference it takes over (into `held`
  // first, so a later failure leaves nothing to release but the batch).
  bool take(PyObject* item) {
    const Py_ssize_t index = static_cast<Py_ssize_t>(views.size());
    try {
      held.push_back(item);
    } catch (const std::bad_alloc&) {
      Py_DECREF(item);
      PyErr_NoMemory();
      return false;
    }
    if (PyBytes_Check(item)) {
      views.emplace_back(PyBytes_AS_STRING(item),
                         static_cast<std::size_t>(PyBytes_GET_SIZE(item)));
      return true;
    }
    if (PyUnicode_Check(item)) {
      Py_ssize_t length = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(item, &length);
      if (utf8 == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
        PyErr_Clear();
        if (!unencodable.has_value()) unencodable = views.size();
        length = 0;
        utf8 = "";
      }
      views.emplace_back(utf8, static_cast<std::size_t>(length));
      return true;
    }
    if (PyObject_CheckBuffer(item)) {
      Py_buffer& view = buffers.emplace_back();
      if (PyObject_GetBuffer(item, &view, PyBUF_SIMPLE) != 0) {
        buffers.pop_back();
        return false;
      }
      views.emplace_back(static_cast<const char*>(view.buf),
                         static_cast<std::size_t>(view.len));
      return true;
    }
    PyErr_Format(PyExc_TypeError,
                 "texts[%zd] must be str, bytes or a bytes-like object, not "
                 "%.100s",
                 index, Py_TYPE(item)->tp_name);
    return false;
  }

  std::vector<std::string_view> views;
  std::vector<PyObject*> held;
  std::deque<Py_buffer> buffers;  // a deque: exports never move
  std::vector<char> matched_flags;
  std::optional<std::size_t> unencodable;  // the first str with no UTF-8 form
};

const char* const MATCH_MANY_NAMES[] = {"texts", "filter", "version"};

// The arguments of preload: (filter, version=None).
bool parse_preload_args(PyObject* args, PyObject* kwargs,
                        std::string_view& filter,
                        std::optional<std::string_view>& version) {
  static const char* NAMES[] = {"filter", "version", nullptr};
  PyObject* filter_object = nullptr;
  PyObject* version_object = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:preload",
                                   const_cast<char**>(NAMES), &filter_object,
                                   &version_object)) {
    return false;
  }
  std::optional<std::string_view> name;
  if (!read_name(filter_object, "filter", name)) return false;
  filter = *name;
  return read_name(version_object, "version", version);
}

PyObject* make_hit(const VurnHit& hit, const Text& text) {
  PyObject* pattern = PyUnicode_DecodeUTF8(
      hit.pattern.data(), static_cast<Py_ssize_t>(hit.pattern.size()),
      "backslashreplace");
  if (pattern == nullptr) return nullptr;
  PyObject* result = PyObject_CallFunction(
      HIT_TYPE, "nnnO", static_cast<Py_ssize_t>(hit.keyword_index),
      text.index(hit.start), text.index(hit.end), pattern);
  Py_DECREF(pattern);
  return result;
}

// The log callable of a checker. Lines come on the thread of the call that
// produced them, with the GIL released, or on the checker's refresh thread,
// which Python does not know; an exception of the callable is reported as
// unraisable, never carried into the library.
//
// Once the interpreter begins to exit (the atexit hook below), the callable
// is no longer called: a refresh thread must not enter an interpreter being
// torn down, where taking the GIL ends the calling thread. Such lines go to
// the streams the library would have written them to.
struct LogTarget {
  PyObject* callable;
};

std::mutex EXIT_LOCK;
// Never destroyed: a refresh thread may still end a line while the process
// exits.
std::condition_variable* EXIT_CHANGED = new std::condition_variable();
bool EXITING = false;
int LINES_IN_PYTHON = 0;

void write_to_stream(int kind, const char* line, std::size_t length) {
  std::FILE* stream = kind == VURN_KEYWORDS_LOG_STATUS ? stdout : stderr;
  std::fwrite(line, 1, length, stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

void write_log_line(void* user, int kind, const char* line,
                    std::size_t length) {
  {
    std::lock_guard<std::mutex> hold(EXIT_LOCK);
    if (EXITING) {
      write_to_stream(kind, line, length);
      return;
    }
    ++LINES_IN_PYTHON;
  }
  const PyGILState_STATE state = PyGILState_Ensure();
  auto* target = static_cast<LogTarget*>(user);
  PyObject* text = PyUnicode_DecodeUTF8(line, static_cast<Py_ssize_t>(length),
                                        "backslashreplace");
  PyObject* kind_object = kind >= 0 && kind < 3 && LOG_KINDS[kind] != nullptr
                              ? Py_NewRef(LOG_KINDS[kind])
                              : PyLong_FromLong(kind);
  PyObject* result = nullptr;
  if (text != nullptr && kind_object != nullptr) {
    result = PyObject_CallFunctionObjArgs(target->callable, kind_object, text,
                                          nullptr);
  }
  Py_XDECREF(text);
  Py_XDECREF(kind_object);
  if (result == nullptr) {
    PyErr_WriteUnraisable(target->callable);
  } else {
    Py_DECREF(result);
  }
  PyGILState_Release(state);
  std::lock_guard<std::mutex> hold(EXIT_LOCK);
  if (--LINES_IN_PYTHON == 0) EXIT_CHANGED->notify_all();
}

// A fork copies EXIT_LOCK as some thread may hold it, and counts lines of
// threads the child does not have: the lock is held across the fork, and
// the child starts afresh.
void register_fork_handlers() {
  pthread_atfork([] { EXIT_LOCK.lock(); }, [] { EXIT_LOCK.unlock(); },
                 [] {
                   new (&EXIT_LOCK) std::mutex();
                   EXIT_CHANGED = new std::condition_variable();
                   LINES_IN_PYTHON = 0;
                 });
}

// Registered with atexit by __init__.py: from now on no line enters Python,
// and the lines already in a callable end first (with the GIL released, as
// they need it).
PyObject* module_stop_log_callables(PyObject*, PyObject*) {
  PyThreadState* saved = PyEval_SaveThread();
  {
    std::unique_lock<std::mutex> hold(EXIT_LOCK);
    EXITING = true;
    EXIT_CHANGED->wait(hold, [] { return LINES_IN_PYTHON == 0; });
  }
  PyEval_RestoreThread(saved);
  Py_RETURN_NONE;
}

// ---- Checker ----

struct CheckerObject {
  PyObject_HEAD vurn::Checker* checker;
  LogTarget* log;     // null: the library's streams or silence
  Py_ssize_t active;  // calls running with the GIL released
  bool closed;
  PyObject* weakrefs;
};

// Frees the native checker, then its log callable. The GIL is released
// meanwhile: freeing joins the checker's refresh thread, which may be
// waiting for the GIL to hand a line to the callable.
void free_native(CheckerObject* self) {
  vurn::Checker* checker = std::exchange(self->checker, nullptr);
  LogTarget* log = std::exchange(self->log, nullptr);
  if (checker != nullptr) {
    Py_BEGIN_ALLOW_THREADS delete checker;
    Py_END_ALLOW_THREADS
  }
  if (log != nullptr) {
    Py_CLEAR(log->callable);
    delete log;
  }
}

// The checker for one call, counted as in flight; null with ValueError when
// closed. Every begin_call is paired with end_call, both under the GIL.
const vurn::Checker* begin_call(CheckerObject* self) {
  if (self->closed || self->checker == nullptr) {
    PyErr_SetString(PyExc_ValueError, "the checker is closed");
    return nullptr;
  }
  ++self->active;
  return self->checker;
}

void end_call(CheckerObject* self) {
  if (--self->active == 0 && self->closed) free_native(self);
}

PyObject* Checker_new(PyTypeObject* type, PyObject*, PyObject*) {
  auto* self = reinterpret_cast<CheckerObject*>(type->tp_alloc(type, 0));
  if (self == nullptr) return nullptr;
  self->checker = nullptr;
  self->log = nullptr;
  self->active = 0;
  self->closed = false;
  self->weakrefs = nullptr;
  return reinterpret_cast<PyObject*>(self);
}

// A number of seconds as a double; a TypeError naming `what` otherwise.
bool seconds_of(PyObject* value, const char* what, double& seconds) {
  seconds = PyFloat_AsDouble(value);
  if (seconds == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "%s must be a number of seconds, not %.100s",
                 what, Py_TYPE(value)->tp_name);
    return false;
  }
  return true;
}

// Seconds as a float to the library's milliseconds. Anything that is not a
// positive finite number of at least half a millisecond becomes 0, which
// the library refuses with its own reason, as it does values above its
// bounds.
bool milliseconds(PyObject* value, const char* what,
                  std::chrono::milliseconds& out) {
  double seconds = 0;
  if (!seconds_of(value, what, seconds)) return false;
  double ms = std::round(seconds * 1000.0);
  if (!(ms >= 0.0)) ms = 0.0;  // NaN too
  if (ms > 1e15) ms = 1e15;
  out = std::chrono::milliseconds(static_cast<std::int64_t>(ms));
  return true;
}

// Seconds, rounded to whole ones. A negative number or NaN becomes -1 s,
// which the library refuses with its reason, as it does values above its
// bounds.
bool whole_seconds(PyObject* value, const char* what,
                   std::chrono::seconds& out) {
  double seconds = 0;
  if (!seconds_of(value, what, seconds)) return false;
  double whole = std::round(seconds);
  if (!(whole >= 0.0)) whole = -1.0;
  if (whole > 1e12) whole = 1e12;
  out = std::chrono::seconds(static_cast<std::int64_t>(whole));
  return true;
}

bool optional_text(PyObject* value, const char* what,
                   std::optional<std::string>& out) {
  if (value == nullptr || value == Py_None) return true;
  if (PyUnicode_Check(value)) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
    if (utf8 == nullptr) return false;
    out.emplace(utf8, static_cast<std::size_t>(size));
    return true;
  }
  if (PyBytes_Check(value)) {
    out.emplace(PyBytes_AS_STRING(value),
                static_cast<std::size_t>(PyBytes_GET_SIZE(value)));
    return true;
  }
  PyErr_Format(PyExc_TypeError, "%s must be str or bytes, not %.100s", what,
               Py_TYPE(value)->tp_name);
  return false;
}

int Checker_init(CheckerObject* self, PyObject* args, PyObject* kwargs) {
  static const char* NAMES[] = {"url",
                                "auth",
                                "ca_file",
                                "ca_pem",
                                "connect_timeout",
                                "idle_timeout",
                                "deadline",
                                "max_body",
                                "log",
                                "background_refresh",
                                "stale_if_error",
                                "retry_after",
                                "revalidate",
                                nullptr};
  PyObject* url = nullptr;
  PyObject* auth = nullptr;
  PyObject* ca_file = nullptr;
  PyObject* ca_pem = nullptr;
  PyObject* connect_timeout = nullptr;
  PyObject* idle_timeout = nullptr;
  PyObject* deadline = nullptr;
  PyObject* max_body = nullptr;
  PyObject* log = nullptr;
  int background_refresh = 0;
  PyObject* stale_if_error = nullptr;
  PyObject* retry_after = nullptr;
  int revalidate = 0;
  if (!bound()) return -1;
  if (self->checker != nullptr || self->closed) {
    PyErr_SetString(PyExc_RuntimeError, "the checker is already made");
    return -1;
  }
  if (!PyArg_ParseTupleAndKeywords(
          args, kwargs, "|$OOOOOOOOOpOOp:Checker", const_cast<char**>(NAMES),
          &url, &auth, &ca_file, &ca_pem, &connect_timeout, &idle_timeout,
          &deadline, &max_body, &log, &background_refresh, &stale_if_error,
          &retry_after, &revalidate)) {
    return -1;
  }
  vurn::CheckerOptions options;
  if (!optional_text(url, "url", options.url) ||
      !optional_text(auth, "auth", options.auth) ||
      !optional_text(ca_file, "ca_file", options.ca_file) ||
      !optional_text(ca_pem, "ca_pem", options.ca_pem)) {
    return -1;
  }
  if ((connect_timeout != nullptr &&
       !milliseconds(connect_timeout, "connect_timeout",
                     options.connect_budget)) ||
      (idle_timeout != nullptr &&
       !milliseconds(idle_timeout, "idle_timeout", options.idle_limit)) ||
      (deadline != nullptr &&
       !milliseconds(deadline, "deadline", options.refresh_deadline))) {
    return -1;
  }
  if (max_body != nullptr) {
    if (!PyLong_Check(max_body)) {
      PyErr_Format(PyExc_TypeError, "max_body must be int, not %.100s",
                   Py_TYPE(max_body)->tp_name);
      return -1;
    }
    const unsigned long long bytes = PyLong_AsUnsignedLongLong(max_body);
    // Negative or huge: 0 or the largest value, both refused by the library.
    if (PyErr_Occurred()) {
      PyErr_Clear();
      PyObject* zero = PyLong_FromLong(0);
      const int negative =
          zero == nullptr ? 0 : PyObject_RichCompareBool(max_body, zero, Py_LT);
      Py_XDECREF(zero);
      if (negative < 0) return -1;
      options.max_body = negative == 1 ? 0 : UINT64_MAX;
    } else {
      options.max_body = bytes;
    }
  }
  options.background_refresh = background_refresh != 0;
  options.revalidate = revalidate != 0;
  if (stale_if_error != nullptr &&
      !whole_seconds(stale_if_error, "stale_if_error",
                     options.stale_if_error)) {
    return -1;
  }
  if (retry_after != nullptr && retry_after != Py_None) {
    // A pair (min, max), or one number for a wait that does not grow.
    PyObject* low = retry_after;
    PyObject* high = retry_after;
    if (PyTuple_Check(retry_after) && PyTuple_GET_SIZE(retry_after) == 2) {
      low = PyTuple_GET_ITEM(retry_after, 0);
      high = PyTuple_GET_ITEM(retry_after, 1);
    }
    vurn::RetryAfter wait{};
    if (!whole_seconds(low, "retry_after", wait.min) ||
        !whole_seconds(high, "retry_after", wait.max)) {
      return -1;
    }
    options.retry_after = wait;
  }
  LogTarget* target = nullptr;
  if (log != nullptr) {  // left out: the library's streams
    if (log == Py_None) {
      options.log = vurn::LogSink{};
    } else if (!PyCallable_Check(log)) {
      PyErr_Format(PyExc_TypeError, "log must be callable or None, not %.100s",
                   Py_TYPE(log)->tp_name);
      return -1;
    } else {
      target = new (std::nothrow) LogTarget{log};
      if (target == nullptr) {
        PyErr_NoMemory();
        return -1;
      }
      Py_INCREF(log);
      options.log = vurn::LogSink{write_log_line, target};
    }
  }
  vurn::CheckerResult<vurn::Checker> made = vurn::Checker::create(options);
  if (!made.has_value()) {
    if (target != nullptr) {
      Py_DECREF(target->callable);
      delete target;
    }
    raise_result(made, made.reason());
    return -1;
  }
  self->checker = new (std::nothrow) vurn::Checker(std::move(made).value());
  if (self->checker == nullptr) {
    if (target != nullptr) {
      Py_DECREF(target->callable);
      delete target;
    }
    PyErr_NoMemory();
    return -1;
  }
  self->log = target;
  return 0;
}

int Checker_traverse(CheckerObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (self->log != nullptr) Py_VISIT(self->log->callable);
  return 0;
}

int Checker_clear(CheckerObject* self) {
  // Only reached for an unreachable checker, so no call is in flight.
  self->closed = true;
  if (self->active == 0) free_native(self);
  return 0;
}

void Checker_dealloc(CheckerObject* self) {
  PyObject_GC_UnTrack(self);
  if (self->weakrefs != nullptr) {
    PyObject_ClearWeakRefs(reinterpret_cast<PyObject*>(self));
  }
  free_native(self);
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(reinterpret_cast<PyObject*>(self));
  Py_DECREF(type);  // a heap type: each instance holds a reference
}

// Up to this many bytes, a check of a set that is ready keeps the GIL: such
// a check takes a few microseconds at most, while handing the GIL to another
// thread and taking it back costs about as much as a short check (a futex
// wake each way), and two threads doing it at every call check slower than
// one. Longer texts, and every check that may wait (a refresh, compiling),
// release it.
constexpr std::size_t GIL_KEPT_MAX_BYTES = 2048;

PyObject* Checker_match(CheckerObject* self, PyObject* const* args,
                        Py_ssize_t nargs, PyObject* kwnames) {
  CheckArgs call;
  if (!parse_check_args(args, nargs, kwnames, call)) return nullptr;
  const vurn::Checker* checker = begin_call(self);
  if (checker == nullptr) return nullptr;
  std::optional<vurn::CheckerResult<bool>> result;
  if (call.text.bytes.size() <= GIL_KEPT_MAX_BYTES) {
    result =
        checker->match_if_ready(call.text.bytes, call.filter, call.version);
  }
  if (!result.has_value()) {
    Py_BEGIN_ALLOW_THREADS result.emplace(
        checker->match(call.text.bytes, call.filter, call.version));
    Py_END_ALLOW_THREADS
  }
  end_call(self);
  if (!result->has_value()) {
    raise_result(*result, result->reason());
    return nullptr;
  }
  return PyBool_FromLong(result->value() ? 1 : 0);
}

PyObject* Checker_find(CheckerObject* self, PyObject* const* args,
                       Py_ssize_t nargs, PyObject* kwnames) {
  CheckArgs call;
  if (!parse_check_args(args, nargs, kwnames, call)) return nullptr;
  const vurn::Checker* checker = begin_call(self);
  if (checker == nullptr) return nullptr;
  std::optional<vurn::CheckerResult<std::optional<VurnHit>>> result;
  Py_BEGIN_ALLOW_THREADS result.emplace(
      checker->find(call.text.bytes, call.filter, call.version));
  Py_END_ALLOW_THREADS end_call(self);
  if (!result->has_value()) {
    raise_result(*result, result->reason());
    return nullptr;
  }
  if (!result->value().has_value()) Py_RETURN_NONE;
  return make_hit(*result->value(), call.text);
}

// One release of the GIL for all the checks of a batch: a handover of the
// GIL costs more than a check of a chat message, so per-call releases leave
// threads waiting for each other.
PyObject* Checker_match_many(CheckerObject* self, PyObject* const* args,
                             Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* values[3] = {nullptr, nullptr, nullptr};
  std::string_view filter;
  std::optional<std::string_view> version;
  TextBatch batch;
  if (!collect_args(args, nargs, kwnames, MATCH_MANY_NAMES, values) ||
      !read_query(values, filter, version) || !batch.read(values[0])) {
    return nullptr;
  }
  const vurn::Checker* checker = begin_call(self);
  if (checker == nullptr) return nullptr;
  std::optional<vurn::CheckerResult<bool>> failure;
  std::size_t done = 0;
  if (batch.checkable() > 0) {
    Py_BEGIN_ALLOW_THREADS for (; done < batch.checkable(); ++done) {
      vurn::CheckerResult<bool> result =
          checker->match(batch[done], filter, version);
      if (!result.has_value()) {
        failure.emplace(std::move(result));
        break;
      }
      batch.answer(done, result.value());
    }
    Py_END_ALLOW_THREADS
  }
  end_call(self);
  if (failure.has_value()) {
    raise_result(*failure, failure->reason(), static_cast<Py_ssize_t>(done));
    return nullptr;
  }
  return batch.answers();
}

PyObject* Checker_preload(CheckerObject* self, PyObject* args,
                          PyObject* kwargs) {
  std::string_view filter;
  std::optional<std::string_view> version;
  if (!parse_preload_args(args, kwargs, filter, version)) return nullptr;
  const vurn::Checker* checker = begin_call(self);
  if (checker == nullptr) return nullptr;
  std::optional<vurn::CheckerResult<void>> result;
  Py_BEGIN_ALLOW_THREADS result.emplace(checker->preload(filter, version));
  Py_END_ALLOW_THREADS end_call(self);
  if (!result->has_value()) {
    raise_result(*result, result->reason());
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject* optional_str(const std::optional<std::string>& text) {
  if (!text.has_value()) Py_RETURN_NONE;
  return PyUnicode_DecodeUTF8(
      text->data(), static_cast<Py_ssize_t>(text->size()), "backslashreplace");
}

PyObject* make_set_info(const vurn::SetInfo& info) {
  PyObject* kwargs = Py_BuildValue(
      "{s:N,s:N,s:O,s:O,s:L,s:K,s:K,s:K,s:K,s:N,s:L,s:K,s:K}", "filter",
      optional_str(info.filter), "version", optional_str(info.version),
      "stored", info.stored ? Py_True : Py_False, "fresh",
      info.fresh ? Py_True : Py_False, "expires_at",
      static_cast<long long>(info.expires_at), "keyword_count",
      static_cast<unsigned long long>(info.keyword_count), "memory_bytes",
      static_cast<unsigned long long>(info.memory_bytes), "refreshes_succeeded",
      static_cast<unsigned long long>(info.refreshes_succeeded),
      "refreshes_failed",
      static_cast<unsigned long long>(info.refreshes_failed), "last_failure",
      optional_str(info.last_failure), "last_failure_at",
      static_cast<long long>(info.last_failure_at), "checks",
      static_cast<unsigned long long>(info.checks), "matches",
      static_cast<unsigned long long>(info.matches));
  if (kwargs == nullptr) return nullptr;
  PyObject* empty = PyTuple_New(0);
  PyObject* result =
      empty == nullptr ? nullptr : PyObject_Call(SET_INFO_TYPE, empty, kwargs);
  Py_XDECREF(empty);
  Py_DECREF(kwargs);
  return result;
}

PyObject* Checker_sets(CheckerObject* self, PyObject*) {
  const vurn::Checker* checker = begin_call(self);
  if (checker == nullptr) return nullptr;
  std::optional<vurn::CheckerResult<std::vector<vurn::SetInfo>>> result;
  Py_BEGIN_ALLOW_THREADS result.emplace(checker->sets());
  Py_END_ALLOW_THREADS end_call(self);
  if (!result->has_value()) {
    raise_result(*result, result->reason());
    return nullptr;
  }
  PyObject* list = PyList_New(0);
  if (list == nullptr) return nullptr;
  for (const vurn::SetInfo& info : result->value()) {
    PyObject* item = make_set_info(info);
    if (item == nullptr || PyList_Append(list, item) != 0) {
      Py_XDECREF(item);
      Py_DECREF(list);
      return nullptr;
    }
    Py_DECREF(item);
  }
  return list;
}

PyObject* Checker_close(CheckerObject* self, PyObject*) {
  self->closed = true;
  if (self->active == 0) free_native(self);
  Py_RETURN_NONE;
}

PyObject* Checker_enter(CheckerObject* self, PyObject*) {
  if (self->closed || self->checker == nullptr) {
    PyErr_SetString(PyExc_ValueError, "the checker is closed");
    return nullptr;
  }
  Py_INCREF(self);
  return reinterpret_cast<PyObject*>(self);
}

PyObject* Checker_exit(CheckerObject* self, PyObject*) {
  Checker_close(self, nullptr);
  Py_RETURN_FALSE;
}

PyObject* Checker_closed(CheckerObject* self, void*) {
  return PyBool_FromLong(self->closed || self->checker == nullptr ? 1 : 0);
}

PyMethodDef CHECKER_METHODS[] = {
    {"match",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Checker_match)),
     METH_FASTCALL | METH_KEYWORDS,
     "match(text, filter, version=None) -> bool\n\n"
     "True when a keyword of the set `filter` (and `version`) matches `text`\n"
     "(str, or UTF-8 bytes-like). Fetches the set when missing or stale."},
    {"find",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Checker_find)),
     METH_FASTCALL | METH_KEYWORDS,
     "find(text, filter, version=None) -> Hit | None\n\n"
     "The same check as match(); on a match, the first keyword in list order\n"
     "that matches and the span [start, end) of its leftmost match, in code\n"
     "points of a str or bytes of a bytes-like text."},
    {"match_many",
     reinterpret_cast<PyCFunction>(
         reinterpret_cast<void (*)()>(Checker_match_many)),
     METH_FASTCALL | METH_KEYWORDS,
     "match_many(texts, filter, version=None) -> list[bool]\n\n"
     "match() of each text of the iterable `texts`, in order, with one\n"
     "release of the GIL for all the checks, which makes short texts far\n"
     "cheaper per text and lets threads check in parallel. The texts are\n"
     "read first (none copied): an item that is neither str nor bytes-like\n"
     "raises TypeError before any check. The checks stop at the first text\n"
     "that fails, whose exception (as match() raises it) has the attribute\n"
     "`index`, the text's position in `texts`. The texts of an iterator are\n"
     "all held until the call returns."},
    {"preload",
     reinterpret_cast<PyCFunction>(
         reinterpret_cast<void (*)()>(Checker_preload)),
     METH_VARARGS | METH_KEYWORDS,
     "preload(filter, version=None) -> None\n\n"
     "Fetches the set now when missing or stale and compiles its patterns."},
    {"sets", reinterpret_cast<PyCFunction>(Checker_sets), METH_NOARGS,
     "sets() -> list[SetInfo]\n\nOne record per set asked for so far."},
    {"close", reinterpret_cast<PyCFunction>(Checker_close), METH_NOARGS,
     "close() -> None\n\nFrees the checker (once the calls in flight end)."},
    {"__enter__", reinterpret_cast<PyCFunction>(Checker_enter), METH_NOARGS,
     nullptr},
    {"__exit__", reinterpret_cast<PyCFunction>(Checker_exit), METH_VARARGS,
     nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef CHECKER_GETSET[] = {
    {"closed", reinterpret_cast<getter>(Checker_closed), nullptr,
     "True once close() was called.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef CHECKER_MEMBERS[] = {
    {"__weaklistoffset__", T_PYSSIZET, offsetof(CheckerObject, weakrefs),
     READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

const char CHECKER_DOC[] =
    "Checker(*, url=None, auth=None, ca_file=None, ca_pem=None,\n"
    "        connect_timeout=30.0, idle_timeout=30.0, deadline=60.0,\n"
    "        max_body=64 MiB, log=<the library's streams>,\n"
    "        background_refresh=False, stale_if_error=0, retry_after=None,\n"
    "        revalidate=False)\n\n"
    "A keyword checker with its own endpoint, trust anchors, limits, log\n"
    "and cache. Exactly one of url and auth; times in seconds. log: a\n"
    "callable receiving (kind, line) for every line, None to drop them, or\n"
    "left out for standard error and output. background_refresh: the\n"
    "checker's own thread refreshes stored sets before they expire.\n"
    "stale_if_error: seconds past expiry a stale set still answers when a\n"
    "refresh fails. retry_after: (min, max) seconds of back-off after a\n"
    "failed refresh, or one number. revalidate: conditional refreshes\n"
    "(ETag, Last-Modified). A context manager; close() frees it.";

PyType_Slot CHECKER_SLOTS[] = {
    {Py_tp_doc, const_cast<char*>(CHECKER_DOC)},
    {Py_tp_new, reinterpret_cast<void*>(Checker_new)},
    {Py_tp_init, reinterpret_cast<void*>(Checker_init)},
    {Py_tp_dealloc, reinterpret_cast<void*>(Checker_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(Checker_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(Checker_clear)},
    {Py_tp_methods, CHECKER_METHODS},
    {Py_tp_getset, CHECKER_GETSET},
    {Py_tp_members, CHECKER_MEMBERS},
    {0, nullptr},
};

PyType_Spec CHECKER_SPEC = {"vurn_keywords.Checker", sizeof(CheckerObject), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
                            CHECKER_SLOTS};

// ---- Module functions: the process-wide checker ----

PyObject* module_match(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  CheckArgs call;
  if (!bound() || !parse_check_args(args, nargs, kwnames, call)) return nullptr;
  std::optional<VurnResult<bool>> result;
  std::string reason;
  Py_BEGIN_ALLOW_THREADS result.emplace(
      vurn_keywords_match(call.text.bytes, call.filter, call.version));
  if (!result->has_value()) reason = vurn_keywords_last_error();
  Py_END_ALLOW_THREADS if (!result->has_value()) {
    raise_result(*result, reason);
    return nullptr;
  }
  return PyBool_FromLong(result->value() ? 1 : 0);
}

PyObject* module_find(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
  CheckArgs call;
  if (!bound() || !parse_check_args(args, nargs, kwnames, call)) return nullptr;
  std::optional<VurnResult<std::optional<VurnHit>>> result;
  std::string reason;
  Py_BEGIN_ALLOW_THREADS result.emplace(
      vurn_keywords_find(call.text.bytes, call.filter, call.version));
  if (!result->has_value()) reason = vurn_keywords_last_error();
  Py_END_ALLOW_THREADS if (!result->has_value()) {
    raise_result(*result, reason);
    return nullptr;
  }
  if (!result->value().has_value()) Py_RETURN_NONE;
  return make_hit(*result->value(), call.text);
}

PyObject* module_match_many(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
  PyObject* values[3] = {nullptr, nullptr, nullptr};
  std::string_view filter;
  std::optional<std::string_view> version;
  TextBatch batch;
  if (!bound() ||
      !collect_args(args, nargs, kwnames, MATCH_MANY_NAMES, values) ||
      !read_query(values, filter, version) || !batch.read(values[0])) {
    return nullptr;
  }
  std::optional<VurnError> failure;
  std::string reason;
  std::size_t done = 0;
  if (batch.checkable() > 0) {
    Py_BEGIN_ALLOW_THREADS for (; done < batch.checkable(); ++done) {
      const VurnResult<bool> result =
          vurn_keywords_match(batch[done], filter, version);
      if (!result.has_value()) {
        failure = result.error();
        reason = vurn_keywords_last_error();
        break;
      }
      batch.answer(done, result.value());
    }
    Py_END_ALLOW_THREADS
  }
  if (failure.has_value()) {
    raise_error(static_cast<std::int64_t>(*failure), reason,
                static_cast<Py_ssize_t>(done));
    return nullptr;
  }
  return batch.answers();
}

PyObject* module_preload(PyObject*, PyObject* args, PyObject* kwargs) {
  std::string_view filter;
  std::optional<std::string_view> version;
  if (!bound() || !parse_preload_args(args, kwargs, filter, version))
    return nullptr;
  std::optional<VurnResult<void>> result;
  std::string reason;
  Py_BEGIN_ALLOW_THREADS result.emplace(vurn_keywords_preload(filter, version));
  if (!result->has_value()) reason = vurn_keywords_last_error();
  Py_END_ALLOW_THREADS if (!result->has_value()) {
    raise_result(*result, reason);
    return nullptr;
  }
  Py_RETURN_NONE;
}

// _bind(errors, hit, set_info, log_kinds): errors is the tuple of exception
// classes indexed by -code (index 0: the base class), log_kinds the LogKind
// members by value.
PyObject* module_bind(PyObject*, PyObject* args) {
  PyObject* errors = nullptr;
  PyObject* hit = nullptr;
  PyObject* set_info = nullptr;
  PyObject* log_kinds = nullptr;
  if (!PyArg_ParseTuple(args, "O!OOO!:_bind", &PyTuple_Type, &errors, &hit,
                        &set_info, &PyTuple_Type, &log_kinds)) {
    return nullptr;
  }
  if (PyTuple_GET_SIZE(errors) != 8 || PyTuple_GET_SIZE(log_kinds) != 3) {
    PyErr_SetString(PyExc_ValueError,
                    "_bind: 8 exception classes and 3 log kinds expected");
    return nullptr;
  }
  for (Py_ssize_t i = 0; i < 3; ++i) {
    Py_XSETREF(LOG_KINDS[i], Py_NewRef(PyTuple_GET_ITEM(log_kinds, i)));
  }
  for (Py_ssize_t i = 0; i < 8; ++i) {
    PyObject* type = PyTuple_GET_ITEM(errors, i);
    Py_INCREF(type);
    Py_XSETREF(ERROR_TYPES[i], type);
  }
  Py_INCREF(hit);
  Py_XSETREF(HIT_TYPE, hit);
  Py_INCREF(set_info);
  Py_XSETREF(SET_INFO_TYPE, set_info);
  Py_RETURN_NONE;
}

PyObject* module_error_name(PyObject*, PyObject* arg) {
  const long long code = PyLong_AsLongLong(arg);
  if (code == -1 && PyErr_Occurred()) return nullptr;
  return PyUnicode_FromString(c_vurn_keywords_error_name(code));
}

PyMethodDef MODULE_METHODS[] = {
    {"match",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(module_match)),
     METH_FASTCALL | METH_KEYWORDS,
     "match(text, filter, version=None) -> bool, on the process-wide checker."},
    {"find",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(module_find)),
     METH_FASTCALL | METH_KEYWORDS,
     "find(text, filter, version=None) -> Hit | None, on the process-wide "
     "checker."},
    {"match_many",
     reinterpret_cast<PyCFunction>(
         reinterpret_cast<void (*)()>(module_match_many)),
     METH_FASTCALL | METH_KEYWORDS,
     "match_many(texts, filter, version=None) -> list[bool], on the\n"
     "process-wide checker; see Checker.match_many."},
    {"preload",
     reinterpret_cast<PyCFunction>(
         reinterpret_cast<void (*)()>(module_preload)),
     METH_VARARGS | METH_KEYWORDS,
     "preload(filter, version=None) -> None, on the process-wide checker."},
    {"error_name", module_error_name, METH_O,
     "error_name(code) -> str: the name of a negative result code."},
    {"_bind", module_bind, METH_VARARGS, nullptr},
    {"_stop_log_callables", module_stop_log_callables, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef MODULE = {PyModuleDef_HEAD_INIT,
                      "vurn_keywords._native",
                      "The native part of vurn_keywords.",
                      -1,
                      MODULE_METHODS,
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__native() {
  static const bool FORK_HANDLERS = (register_fork_handlers(), true);
  (void)FORK_HANDLERS;
  PyObject* module = PyModule_Create(&MODULE);
  if (module == nullptr) return nullptr;
  PyObject* checker_type = PyType_FromSpec(&CHECKER_SPEC);
  if (checker_type == nullptr ||
      PyModule_AddObject(module, "Checker", checker_type) != 0) {
    Py_XDECREF(checker_type);
    Py_DECREF(module);
    return nullptr;
  }
  if (PyModule_AddStringConstant(module, "version",
                                 c_vurn_keywords_version()) != 0 ||
      PyModule_AddStringConstant(module, "header_version",
                                 VURN_KEYWORDS_VERSION_STRING) != 0) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}

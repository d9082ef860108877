// Handing the row buffers to NumPy without copying them.
//
// Each buffer gets an owner object that frees it when collected; NumPy keeps
// the owner as the array's base. This is the only unit that includes NumPy's
// headers, and NumPy is imported on the first hand-off, not at module import.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "row_buffers.h"
#include "status.h"

namespace loxbar {

// On success the buffers belong to the two new arrays (the time array, a
// datetime64[ms] vector, and the value array, float32 of shape (rows, 11)) and
// `rows` is left empty. On failure no buffer leaks, and no Python exception
// is left set unless the status says so: a KeyboardInterrupt or SystemExit
// raised while NumPy was imported, which belong to the caller.
Status hand_off(RowBuffers& rows, PyObject*& time_array, PyObject*& value_array);

}  // namespace loxbar

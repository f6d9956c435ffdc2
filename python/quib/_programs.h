// SPDX-License-Identifier: MIT
// quib._quib.run_program and pack_inputs: the programs, run in this process.
#pragma once

#define PY_SSIZE_T_CLEAN
#define Py_LIMITED_API 0x030B0000
#include <Python.h>

extern const char run_program_doc[];
PyObject* run_program(PyObject* module, PyObject* args);
extern const char pack_inputs_doc[];
PyObject* pack_inputs(PyObject* module, PyObject* arguments);

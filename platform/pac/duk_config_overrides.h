/*
 *  tarnwick's configuration of Duktape, put in place of the override marker
 *  of a copy of the shipped duk_config.h at build time (see CMakeLists.txt).
 *  Only #undef/#define lines belong here; the engine's built-in object set is
 *  pre-generated in duktape.c and must not be changed.
 *
 *  Fatal errors: the evaluator passes its own handler to duk_create_heap, so
 *  DUK_USE_FATAL_HANDLER (the handler for errors raised before any heap
 *  exists) keeps the engine's default, which aborts.
 *
 *  Engine errors unwind with setjmp/longjmp, never with C++ exceptions: the
 *  engine is compiled as C, and our native functions keep C++ exceptions away
 *  from its frames.
 *
 *  An execution-time bound hooks in here: DUK_USE_INTERRUPT_COUNTER together
 *  with DUK_USE_EXEC_TIMEOUT_CHECK(udata) calling a C function of ours, which
 *  receives the heap's user data (the evaluator) given to duk_create_heap.
 *  Allocation already goes through the evaluator's own functions, which is
 *  where a memory budget would be kept.
 */
#undef DUK_USE_CPP_EXCEPTIONS

/* A stand-in for the hardware-access library, built as libnaxipm.so so that
   the tests load a real library: one symbol to look up and call. */
int naxipm_test_answer(void) { return 42; }

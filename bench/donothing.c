/* The floor of the benchmarks: a process that starts and ends doing nothing. */
int main(void) { return 0; }

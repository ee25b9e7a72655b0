// The donor of the suites' precompiled headers: a program of their kind that
// does nothing.
int main() { return 0; }

// The one source of the target that builds the suites' shared precompiled header.
int main() { return 0; }

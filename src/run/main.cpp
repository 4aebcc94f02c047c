// Entry point of the self-extracting module (filled in by the run-control layer).
int main() { return 0; }

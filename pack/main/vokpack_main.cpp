// Entry point of the packer (filled in with the writer).
int main() { return 0; }

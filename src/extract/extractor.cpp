#include "extract/extractor.h"

Extractor::Extractor() {}
Extractor::~Extractor() {}
void Extractor::Run(RunOptions*) {}

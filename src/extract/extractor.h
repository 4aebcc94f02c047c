// Extractor: the extract and test commands (stub until the extraction layer lands).
#pragma once

struct RunOptions;

class Extractor {
 public:
  Extractor();
  ~Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;
  void Run(RunOptions* options);
};

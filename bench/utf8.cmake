vurn_benchmark(utf8_benchmark SOURCES utf8_benchmark.cc)

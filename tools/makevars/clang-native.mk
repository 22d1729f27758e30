# The same setting with clang++.
CXX = clang++ -std=gnu++14
CXX11 = clang++ -std=gnu++11
CXX14 = clang++ -std=gnu++14
CXX17 = clang++ -std=gnu++17
CXXFLAGS = -O3 -march=native
CXX11FLAGS = -O3 -march=native
CXX14FLAGS = -O3 -march=native
CXX17FLAGS = -O3 -march=native

# A hostile user setting: clang++ with -ffast-math for the build machine's CPU.
CXX = clang++ -std=gnu++14
CXX11 = clang++ -std=gnu++11
CXX14 = clang++ -std=gnu++14
CXX17 = clang++ -std=gnu++17
CXXFLAGS = -O3 -march=native -ffast-math
CXX11FLAGS = -O3 -march=native -ffast-math
CXX14FLAGS = -O3 -march=native -ffast-math
CXX17FLAGS = -O3 -march=native -ffast-math

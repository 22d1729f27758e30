# A common user setting: g++ at -O3 for the build machine's own CPU.
CXXFLAGS = -O3 -march=native
CXX11FLAGS = -O3 -march=native
CXX14FLAGS = -O3 -march=native
CXX17FLAGS = -O3 -march=native

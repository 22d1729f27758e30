# A hostile user setting: g++ at -Ofast (-O3 -ffast-math) for the build machine's CPU.
CXXFLAGS = -Ofast -march=native
CXX11FLAGS = -Ofast -march=native
CXX14FLAGS = -Ofast -march=native
CXX17FLAGS = -Ofast -march=native

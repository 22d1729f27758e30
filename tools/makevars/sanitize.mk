# AddressSanitizer and UndefinedBehaviorSanitizer on the package's own code.
# R itself is not instrumented, so libasan must be preloaded into R.
SAN = -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined
CXXFLAGS = $(SAN)
CXX11FLAGS = $(SAN)
CXX14FLAGS = $(SAN)
CXX17FLAGS = $(SAN)
LDFLAGS = -fsanitize=address,undefined

# The staged tiles with streamed runs for every count, so that the suite
# runs that layout at every count it tries.
CPPFLAGS += -DVEMBRALE_LAYOUT=staged

# The staged tiles with streamed runs for every count, so that the suite
# runs that layout at every count it tries (four lanes at a time where the
# processor has AVX).
CPPFLAGS += -DVEMBRALE_LAYOUT=staged

// The precompiled header is made with this file; it holds nothing of its own.

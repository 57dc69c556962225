// The precompiled headers' own target needs one source to exist; the headers are its product.

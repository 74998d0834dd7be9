// implemented by the directory layer

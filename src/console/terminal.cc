// implemented by the console

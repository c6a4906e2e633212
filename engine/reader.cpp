// The phrase file reader is being written here.

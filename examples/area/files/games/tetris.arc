example file

# Installation layout of the programs and their manual pages.

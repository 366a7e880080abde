QuorvantileExport = {["scans"] = {["+9"] = {["id"] = 42, ["market"] = "??-Mirewood-Horde", ["regionID"] = 9}, ["10"] = {["id"] = "a"}}}

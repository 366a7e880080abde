
QuorvantileExport = {
	["format"] = 2,
	["addon"] = "1.4.2",
	["written"] = 1765873605,
	["settings"] = {
		["note"] = "say \"hi\"\\tback\\\\slash\nnext line",
		["scale"] = 0.875,
		["hidden"] = false,
		["realms"] = {
			"Mirewood", -- [1]
			"Stonebay", -- [2]
		},
	},
	["scans"] = {
		{
			["id"] = "1765870000-368761",
			["kind"] = "full",
			["market"] = "??-Mirewood-Horde",
			["region"] = "??",
			["regionID"] = 3,
			["realm"] = "Mirewood",
			["realmID"] = 1301,
			["faction"] = "Horde",
			["time"] = 1765870000,
			["duration"] = 14.25,
			["auctions"] = 2,
			["version"] = "11.0.7",
			["build"] = 58238,
			["interface"] = 110007,
			["encoding"] = "csv",
			["data"] = "key,count,buyout,minBid,timeLeft\n172506,1,1731,1045,3\n185713:703,20,14153,9424,1\n",
		}, -- [1]
		"not a scan", -- [2]
		{
			["id"] = 42,
			["kind"] = "partial",
			["market"] = "US-Stonebay-Alliance",
			["region"] = "US",
			["regionID"] = 1,
			["time"] = 1765873600.5,
			["auctions"] = "7",
			["encoding"] = "deflate+base64",
			["data"] = "",
		}, -- [3]
	},
}
QuorvantileDB = {
	["profileKeys"] = {
		["Aster - Mirewood"] = "Defaultÿ",
	},
}

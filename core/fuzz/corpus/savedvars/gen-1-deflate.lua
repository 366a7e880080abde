
QuorvantileExport = {
	["format"] = 2,
	["written"] = 1765873600,
	["settings"] = {
		["note"] = "tab\009here, \"quoted\", back\\slash\nsecond line\r\001\1279",
		["scale"] = 0.875,
		["minimap"] = {
			["hide"] = false,
			["angle"] = -12.5,
		},
		["realms"] = {
			"Mirewood", -- [1]
			"Stonebay", -- [2]
			"Emberfall", -- [3]
			"Hollowmere", -- [4]
			"Kestrel", -- [5]
		},
	},
	["scans"] = {
		{
			["id"] = "1765870000-368761",
			["kind"] = "full",
			["market"] = "US-Kestrel-Alliance",
			["region"] = "US",
			["regionID"] = 1,
			["realm"] = "Kestrel",
			["realmID"] = 236,
			["faction"] = "Alliance",
			["time"] = 1765870000,
			["duration"] = 14.25,
			["auctions"] = 3,
			["version"] = "11.0.7",
			["build"] = 58238,
			["interface"] = 110007,
			["encoding"] = "deflate+base64",
			["data"] = "Dcs7DoQwDEXRPmt5hT8xiVtqVsFMkCIENEnB7nFziyPds734PfMe2Of7zIGr32v/Y/Srbe0YiYsYLWBw0QhlgyZ2Y/FAYVFXsHm1gpyKcA2nkDCXGGnhmpUg6QM=",
		}, -- [1]
	},
	["addon"] = "1.4.2",
}
QuorvantileDB = {
	["profileKeys"] = {
		["Aster - Mirewood"] = "Default",
	},
}

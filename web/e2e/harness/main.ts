// Mounts the pickers on their own page for the browser tests.
import '../../src/app.css';
import { mount } from 'svelte';
import { startSettingsEffects } from '$lib/stores/settings';
import Harness from './Harness.svelte';

// The theme, scale and title follow their stores, as under the app's layout.
startSettingsEffects();
mount(Harness, { target: document.getElementById('harness')! });
